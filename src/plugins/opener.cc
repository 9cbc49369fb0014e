/*
 * Hands URIs to the desktop through GIO. For open_url and open_path, allowed_for fetches the
 * scopes of the calling window, the target is tested against them, and launch starts the default
 * program. open_path goes through place, so the tested location is also the one launched.
 * reveal_item_in_dir asks the file manager over the session bus and falls back to launching a
 * folder.
 */
#include "plugins/opener.h"

#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "levers.h"
#include "plugins/permissions.h"
#include "plugins/scope.h"

namespace plugins::opener {
namespace stdfs = std::filesystem;
using commands::Args;
using commands::json;
using commands::Reply;
using commands::Runs;

namespace {

// The file manager's interface for showing items in their folder.
constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// Bounds how long a worker waits for the file manager's reply before reveal_item_in_dir turns to
// its fallback.
constexpr int kShowItemsTimeoutMs = 5000;

// Consumes `error`: the message belongs to the GError, so it is copied before the free. Callers
// that need no text still call this to release the error.
std::string take(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

Result<Ok> launch(const std::string& uri) {
  // The program that opens it is a child of this process like any other: none of the agents' API keys.
  GAppLaunchContext* context = g_app_launch_context_new();
  for (auto name : levers::withheld()) g_app_launch_context_unsetenv(context, std::string(name).c_str());
  GError* error = nullptr;
  bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
  g_object_unref(context);
  if (!launched) return Err(take(error));
  return Ok{};
}

std::string uri_of(const stdfs::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

// The file manager shows the items selected in their folders; false when no file manager answers.
bool show_items(const std::vector<std::string>& uris) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    take(error);
    return false;
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& u : uris) g_variant_builder_add(&items, "s", u.c_str());
  // g_variant_new takes over the builder's contents, and the call takes the floating tuple, so
  // neither is freed here. "(ass)" is an array of strings followed by one string.
  GVariant* reply = g_dbus_connection_call_sync(bus, kFileManager, kFileManagerPath, kFileManager, "ShowItems",
                                                g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                kShowItemsTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    take(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// The caller is passed as local, so a grant's local_only never excludes it here; window label and
// command name decide.
Result<permissions::Allowed> allowed_for(Args& a) {
  return permissions::authority().check(permissions::Caller{a.window(), true}, a.command());
}

}  // namespace

// A relative path, a failed walk and a path outside the scopes give the same refusal, which quotes
// the path as the page sent it.
Result<std::string> place(const std::vector<const scope::Scope*>& scopes, const std::string& path) {
  auto refused = [&] { return Err(scope::kOpenPathRefused + path); };
  if (!stdfs::path(path).is_absolute()) return refused();
  auto walked = scope::walk(path, true);
  if (!walked || !scope::allows_real(scopes, walked->real, false)) return refused();
  return walked->real;
}

void register_ops(commands::Table& t) {
  t.add("plugin:opener|open_url", Runs::worker, [](Args& a) -> Reply {
    auto url = a.text("url");
    auto with = a.opt_text("with");
    if (!a) return a.error();
    auto allowed = allowed_for(a);
    if (!allowed || !scope::allows_url(allowed->list(), url)) return Err(scope::kOpenUrlRefused + url);
    // Tested after the scope, so a forbidden URL is reported as refused even when `with` is given.
    if (with) return Err("opening with a named program is not supported");
    auto opened = launch(url);
    if (!opened) return Err(opened.error());
    return json();
  });

  t.add("plugin:opener|open_path", Runs::worker, [](Args& a) -> Reply {
    auto path = a.text("path");
    auto with = a.opt_text("with");
    if (!a) return a.error();
    auto allowed = allowed_for(a);
    if (!allowed) return Err(scope::kOpenPathRefused + path);
    auto real = place(allowed->list(), path);
    if (!real) return Err(real.error());
    if (with) return Err("opening with a named program is not supported");
    auto opened = launch(uri_of(*real));
    if (!opened) return Err(opened.error());
    return json();
  });

  t.add("plugin:opener|reveal_item_in_dir", Runs::worker, [](Args& a) -> Reply {
    auto paths = a.list("paths");
    if (!a) return a.error();
    if (paths.empty()) return Err("no path to reveal");
    std::vector<std::string> uris;
    // Every path is checked before anything is shown: one relative or missing item fails the whole
    // call.
    for (const auto& p : paths) {
      std::error_code ec;
      if (!stdfs::path(p).is_absolute() || !stdfs::exists(p, ec)) return Err("no such file: " + p);
      uris.push_back(uri_of(p));
    }
    if (show_items(uris)) return json();
    // Without a file manager on the bus, the folder of the first item opens instead.
    auto opened = launch(uri_of(stdfs::path(paths.front()).parent_path()));
    if (!opened) return Err(opened.error());
    return json();
  });
}

}  // namespace plugins::opener
