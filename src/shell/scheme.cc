#include "shell/scheme.h"

#include <libsoup/soup.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "assets.h"
#include "paths.h"
#include "shell/context.h"
#include "shell/selftest.h"

namespace shell {
namespace {

AssetResponse not_found() { return {404, "Not Found", "text/plain", {}, "Not Found"}; }

// The path part of morvex://app/<path>, without query or fragment; none for another host.
std::optional<std::string> app_path(const std::string& uri) {
  std::string prefix = std::string(kAppOrigin) + "/";
  if (uri.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string path = uri.substr(prefix.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  return path;
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse answer = serve_asset(uri);
  selftest::note_served(uri, answer.status);
  auto* owned = new std::string(std::move(answer.body));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
  webkit_uri_scheme_response_set_status(response, answer.status, answer.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

std::vector<std::string> read_relays(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto settings = nlohmann::json::parse(text, nullptr, false);
  return settings.is_discarded() ? std::vector<std::string>{} : context::relay_origins(settings);
}

// The relays of the last read of active.json, with what identified the file then. Every request asks for them
// and the file rarely changes: the page replaces it whole (a new inode), so the identity tells a change.
struct Listed {
  std::string file;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  std::vector<std::string> relays;

  bool same(const std::string& f, bool e, const struct stat& st) const {
    return file == f && exists == e &&
           (!e || (dev == st.st_dev && ino == st.st_ino && size == st.st_size && mtime.tv_sec == st.st_mtim.tv_sec &&
                   mtime.tv_nsec == st.st_mtim.tv_nsec));
  }
};

std::vector<std::string> listed_relays() {
  auto root = paths::root();
  if (!root) return {};
  const std::filesystem::path file = *root / "active.json";
  // Identified before it is read: a change in between is read again on the next request.
  struct stat st {};
  const bool exists = ::stat(file.c_str(), &st) == 0;
  static std::mutex lock;
  static Listed last;
  std::lock_guard guard(lock);
  if (last.same(file.string(), exists, st)) return last.relays;
  last = Listed{file.string(), exists, st.st_dev, st.st_ino, st.st_size, st.st_mtim, {}};
  if (exists) last.relays = read_relays(file);
  return last.relays;
}

}  // namespace

bool is_app_uri(const std::string& uri) { return app_path(uri).has_value(); }

AssetResponse serve_asset(const std::string& uri) {
  auto path = app_path(uri);
  if (!path) return not_found();
  if (*path == "/") *path = "/index.html";
  if (selftest::withheld(*path)) return not_found();
  const assets::Entry* entry = assets::find(*path);
  if (!entry) return not_found();
  // The start-up page's files are held decoded; what loads later is decoded for its request, as it comes once.
  std::string body;
  if (auto bytes = assets::kept(*entry)) {
    body = *bytes;
  } else if (auto plain = assets::inflate(*entry)) {
    body = std::move(*plain);
  } else {
    return not_found();
  }
  AssetResponse answer{200, "OK", entry->content_type, {}, std::move(body)};
  // Applied as configured: no hashes or nonces are added for inline scripts and styles. The relays the person
  // listed for remote viewing join connect-src, as active.json lists them when the file is served.
  answer.headers.emplace_back("Content-Security-Policy", context::csp_header(context::get().security, listed_relays()));
  return answer;
}

void prepare_page(const std::string& page) {
  const assets::Entry* html = assets::find("/" + page);
  if (!html) return;
  auto text = assets::keep(*html);
  if (!text) return;
  // Its script, style sheet and preloaded chunks: every src="/…" and href="/…".
  for (std::size_t at = 0; (at = text->find("=\"/", at)) != std::string::npos;) {
    at += 2;
    std::size_t end = text->find('"', at);
    if (end == std::string::npos) break;
    if (const assets::Entry* entry = assets::find(std::string_view(*text).substr(at, end - at)))
      (void)assets::keep(*entry);
  }
}

void register_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "morvex", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "morvex");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "morvex");
}

}  // namespace shell
