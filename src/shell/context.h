#pragma once
/// The shell context: the fixed configuration (package facts, the configured window, security policy,
/// plug-in settings, build facts) compiled in from config/shell.json and filled in once per process.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace shell::context {

/// Name, version and identity of the application.
struct Package {
  std::string product_name;
  std::string version;
  int major = 0, minor = 0, patch = 0;
  std::string identifier;
  std::string package_name;
  std::string authors;
  std::string description;
};

/// One window the shell creates from the configuration.
struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool drag_drop = false;
  bool create = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  bool visible = true, focus = true;
  bool zoom_hotkeys = false;
};

/// What served pages may load, and how the page reaches the shell.
struct Security {
  /// Directive name -> sources, in the configured order.
  std::vector<std::pair<std::string, std::string>> csp;
  bool freeze_prototype = false;
  bool asset_protocol = false;
  bool global_api = false;
};

/// The whole record the start-up hands to the shell.
struct Context {
  Package package;
  std::vector<WindowConfig> windows;
  Security security;
  nlohmann::ordered_json plugins;  // plug-in name -> its settings
  nlohmann::ordered_json build;    // packaging facts; not read at run time
};

/// Size of the default window icon: 32 by 32 pixels.
inline constexpr int kIconSize = 32;

/// The default window icon for every window that sets none: 8-bit RGBA, top row first.
extern const unsigned char kDefaultIcon[kIconSize * kIconSize * 4];

/// The configuration text compiled in at build time.
extern const char* const kConfigText;

/// Builds the context from the compiled-in configuration. Reads no file and no environment variable.
/// Throws only when the build embedded a broken configuration.
Context inner();

/// The Content-Security-Policy header value of every served page; `connect` adds sources to `connect-src`.
std::string csp_header(const Security& security, const std::vector<std::string>& connect = {});

/// The origins of the relays a person listed under `relays` in active.json: `wss://host[:port]` for sealed ones,
/// `ws://127.0.0.1:<port>` or `ws://localhost:<port>` on this machine; anything else (plain ws elsewhere, odd hosts,
/// text that could end the policy's source list) is left out.
std::vector<std::string> relay_origins(const nlohmann::json& settings);

/// Settings of one plug-in; null when it carries none.
const nlohmann::ordered_json& plugin_settings(const Context& context, const std::string& name);

/// The configured window with `label`, or null.
const WindowConfig* window(const Context& context, const std::string& label);

/// Hands the built context to the shell; later calls of get() answer it.
void install(Context context);

/// The installed context. The start-up installs it before the event loop; a caller that comes
/// earlier (a test) gets it built on first use.
const Context& get();

}  // namespace shell::context
