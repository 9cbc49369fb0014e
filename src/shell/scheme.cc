#include "shell/scheme.h"

#include <string>

#include "assets.h"

namespace shell {
namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason, const char* type, GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void not_found(WebKitURISchemeRequest* request) {
  GBytes* body = g_bytes_new_static("Not Found", 9);
  respond(request, 404, "Not Found", "text/plain", body);
  g_bytes_unref(body);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix = std::string(kAppOrigin) + "/";
  if (uri.compare(0, prefix.size(), prefix) != 0) return not_found(request);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const assets::Entry* entry = assets::find(path);
  if (!entry) return not_found(request);
  auto plain = assets::inflate(*entry);
  if (!plain) return not_found(request);
  auto* owned = new std::string(std::move(*plain));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  respond(request, 200, "OK", entry->content_type, body);
  g_bytes_unref(body);
}

}  // namespace

void register_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "morvex", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "morvex");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "morvex");
}

}  // namespace shell
