#include "shell/scheme.h"

#include <libsoup/soup.h>

#include <fstream>
#include <iterator>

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
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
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

std::vector<std::string> listed_relays() {
  auto root = paths::root();
  if (!root) return {};
  std::ifstream in(*root / "active.json", std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto settings = nlohmann::json::parse(text, nullptr, false);
  return settings.is_discarded() ? std::vector<std::string>{} : context::relay_origins(settings);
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
  auto plain = assets::inflate(*entry);
  if (!plain) return not_found();
  AssetResponse answer{200, "OK", entry->content_type, {}, std::move(*plain)};
  // Applied as configured: no hashes or nonces are added for inline scripts and styles. The relays the person
  // listed for remote viewing join connect-src, read as the page loads.
  answer.headers.emplace_back("Content-Security-Policy", context::csp_header(context::get().security, listed_relays()));
  return answer;
}

void register_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "morvex", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "morvex");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "morvex");
}

}  // namespace shell
