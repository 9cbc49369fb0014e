/*
 * Turns the compiled-in JSON text into one Context record, keeps a single copy for the whole
 * process, and derives the content policy text from its security part. The start-up passes a built
 * record to install(); a get() that comes first builds one through inner() instead. Both work on
 * the same holder under the same lock, while the lookups and the policy builders are plain
 * functions of what they are given.
 */
#include "shell/context.h"

#include <algorithm>
#include <regex>

#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace shell::context {
namespace {

using json = nlohmann::ordered_json;

// "0.31.0" -> 0, 31, 0. Pre-release and build parts are not used by this product.
void parse_version(Package& package) {
  // sscanf counts the numbers it filled: "1.2" gives 2 and throws, while "1.2.3-rc1" gives 3 and
  // passes with the tail ignored.
  if (std::sscanf(package.version.c_str(), "%d.%d.%d", &package.major, &package.minor, &package.patch) != 3)
    throw std::runtime_error("the configured version is not a semantic version: " + package.version);
}

// Every key is required: at() throws on a missing one, so the defaults in WindowConfig never stand
// in for a forgotten setting.
WindowConfig read_window(const json& w) {
  WindowConfig c;
  c.label = w.at("label");
  c.page = w.at("page");
  c.title = w.at("title");
  c.width = w.at("width");
  c.height = w.at("height");
  c.min_width = w.at("minWidth");
  c.min_height = w.at("minHeight");
  c.drag_drop = w.at("dragDropEnabled");
  c.create = w.at("create");
  c.resizable = w.at("resizable");
  c.maximizable = w.at("maximizable");
  c.minimizable = w.at("minimizable");
  c.closable = w.at("closable");
  c.decorations = w.at("decorations");
  c.visible = w.at("visible");
  c.focus = w.at("focus");
  c.zoom_hotkeys = w.at("zoomHotkeysEnabled");
  return c;
}

// Empty until install() or the first get(); touch it only while holding install_lock().
std::unique_ptr<Context>& installed() {
  static std::unique_ptr<Context> context;
  return context;
}

std::mutex& install_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

Context inner() {
  json config = json::parse(kConfigText);
  Context context;
  const json& p = config.at("package");
  context.package.product_name = p.at("productName");
  context.package.version = p.at("version");
  context.package.identifier = p.at("identifier");
  context.package.package_name = p.at("packageName");
  context.package.authors = p.at("authors");
  context.package.description = p.at("description");
  for (const json& w : config.at("windows")) context.windows.push_back(read_window(w));
  const json& s = config.at("security");
  // The ordered JSON type yields the directives in the order they were written, which csp_header
  // keeps.
  for (const auto& [directive, sources] : s.at("csp").items()) context.security.csp.emplace_back(directive, sources);
  context.security.freeze_prototype = s.at("freezePrototype");
  context.security.asset_protocol = s.at("assetProtocol").at("enable");
  context.security.global_api = s.at("withGlobalApi");
  context.build = config.at("build");
  // Only the plug-ins copied here reach the context; settings of another one need a line of their
  // own, or plugin_settings answers null for it.
  context.plugins = json::object();
  context.plugins["fs"] = config.at("plugins").at("fs");
  context.plugins["updater"] = config.at("plugins").at("updater");
  parse_version(context.package);
  return context;
}

// Joins directives with "; " and appends the extra origins to connect-src alone. Without a
// configured connect-src they are dropped, as no directive is made up for them.
std::string csp_header(const Security& security, const std::vector<std::string>& connect) {
  std::string header;
  for (const auto& [directive, sources] : security.csp) {
    if (!header.empty()) header += "; ";
    header += directive + " " + sources;
    if (directive == "connect-src")
      for (const auto& origin : connect) header += " " + origin;
  }
  return header;
}

std::vector<std::string> relay_origins(const nlohmann::json& settings) {
  // Host names only (no user info, no IPv6 literal: WebKit takes no bracketed host as a source): each origin goes into
  // the policy verbatim. Unsealed relays only on this machine, each with its port. The page keeps relays by the same
  // two patterns (web/remote/viewers.ts), so a relay it uses is always one the policy lets it reach.
  static const std::regex sealed(
      R"(^(?:wss|https)://([A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*)(:[0-9]{1,5})?(?:/[A-Za-z0-9._~/-]*)?$)");
  static const std::regex loopback(R"(^(?:ws|http)://(127\.0\.0\.1|localhost)(:[0-9]{1,5})(?:/[A-Za-z0-9._~/-]*)?$)");
  std::vector<std::string> out;
  if (!settings.is_object()) return out;
  auto it = settings.find("relays");
  if (it == settings.end() || !it->is_array()) return out;
  for (const auto& relay : *it) {
    if (!relay.is_string()) continue;
    std::smatch m;
    const std::string text = relay.get<std::string>();
    std::string origin;
    // Only host and port are kept, so an https entry with a path and a wss entry for the same host
    // and port both become one wss origin, which the duplicate check below adds once.
    if (std::regex_match(text, m, sealed))
      origin = "wss://" + m[1].str() + m[2].str();
    else if (std::regex_match(text, m, loopback))
      origin = "ws://" + m[1].str() + m[2].str();
    else
      continue;
    if (std::find(out.begin(), out.end(), origin) == out.end()) out.push_back(origin);
  }
  return out;
}

// The shared null lets a miss return a reference too; a hit points into `context` and lives no
// longer than it.
const nlohmann::ordered_json& plugin_settings(const Context& context, const std::string& name) {
  static const json none;
  auto it = context.plugins.find(name);
  return it == context.plugins.end() ? none : *it;
}

const WindowConfig* window(const Context& context, const std::string& label) {
  for (const auto& w : context.windows)
    if (w.label == label) return &w;
  return nullptr;
}

// Replacing the record destroys the former one, and with it whatever references get() gave out, so
// this belongs before the first reader.
void install(Context context) {
  std::lock_guard guard(install_lock());
  installed() = std::make_unique<Context>(std::move(context));
}

const Context& get() {
  std::lock_guard guard(install_lock());
  // Checking and building under one lock keeps two early callers from building twice. inner() must
  // not call get(), since this mutex is not recursive.
  if (!installed()) installed() = std::make_unique<Context>(inner());
  return *installed();
}

}  // namespace shell::context
