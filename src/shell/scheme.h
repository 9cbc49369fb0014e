#pragma once
/// The morvex:// URI scheme: serves the embedded web interface at morvex://app/ under the
/// configured content security policy.

#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

namespace shell {

/// The origin every page of the interface is served from.
inline constexpr const char* kAppOrigin = "morvex://app";

/// What the scheme answers one request with.
struct AssetResponse {
  int status = 200;
  std::string reason;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

/// Answers a request for `uri`: the embedded file with its type and the policy header, or 404.
AssetResponse serve_asset(const std::string& uri);

/// Decodes the page at `page` ("index.html") and the files its HTML names ahead of their requests and keeps them,
/// so they are answered from memory. For a worker thread at start.
void prepare_page(const std::string& page);

/// Whether `uri` is a page of the interface (morvex://app/…).
bool is_app_uri(const std::string& uri);

/// Registers the scheme on `context` as secure and CORS-enabled.
void register_scheme(WebKitWebContext* context);

}  // namespace shell
