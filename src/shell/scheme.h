#pragma once
/// The morvex:// URI scheme: serves the embedded web interface at morvex://app/.

#include <webkit2/webkit2.h>

namespace shell {

/// The origin every page of the interface is served from.
inline constexpr const char* kAppOrigin = "morvex://app";

/// Registers the scheme on `context` as secure and CORS-enabled.
void register_scheme(WebKitWebContext* context);

}  // namespace shell
