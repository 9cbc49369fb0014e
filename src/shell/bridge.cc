#include "shell/bridge.h"

#include <jsc/jsc.h>

#include "commands.h"
#include "json_text.h"
#include "utf8.h"
#include "shell/dispatch.h"
#include "shell/scheme.h"
#include "shell/window.h"

namespace shell::bridge {
namespace {

using json = nlohmann::ordered_json;

// Runs in the isolated world of the top frame only. Page code asks for a call with a "morvex:call"
// event carrying a JSON text; answers come back through the deliver function as a "morvex:deliver"
// event. Only strings cross between the worlds. The call's text travels untouched beside the
// sender's facts: wrapping it in another JSON text would escape and unescape every quote of a
// large argument once more. A call whose JSON is followed by a newline carries a raw body after it
// (JSON text never holds a raw newline); the body goes as its own string.
constexpr const char* kWorldScript = R"js((() => {
  if (window !== window.top) return;
  const handler = window.webkit.messageHandlers.ipc;
  document.addEventListener('morvex:call', (e) => {
    if (!(e instanceof CustomEvent) || typeof e.detail !== 'string') return;
    const d = e.detail, nl = d.indexOf('\n');
    if (nl < 0) handler.postMessage([d, location.href, window === window.top]);
    else handler.postMessage([d.slice(0, nl), location.href, window === window.top, d.slice(nl + 1)]);
  }, true);
  globalThis.__morvexDeliver = (batch) => {
    document.dispatchEvent(new CustomEvent('morvex:deliver', { detail: batch }));
  };
})();)js";

// JSC's UTF-8 copy of a string value with its length, freed with it: a body may hold NUL, which
// would end a C string early.
struct JscBytes {
  GBytes* bytes = nullptr;
  explicit JscBytes(JSCValue* value) : bytes(jsc_value_to_string_as_bytes(value)) {}
  JscBytes(const JscBytes&) = delete;
  JscBytes& operator=(const JscBytes&) = delete;
  ~JscBytes() { g_bytes_unref(bytes); }
  std::string_view view() const {
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    return {static_cast<const char*>(data), size};
  }
};

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // The script sends [call, href, top] or [call, href, top, body]. The texts are parsed straight from
  // JSC's copies: a large argument is carried once more only by the parse itself.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_array(value)) return;
  JSCValue* items[4];
  for (guint i = 0; i < 4; ++i) items[i] = jsc_value_object_get_property_at_index(value, i);
  std::optional<JscBytes> call, href, body;
  if (jsc_value_is_string(items[0])) call.emplace(items[0]);
  if (jsc_value_is_string(items[1])) href.emplace(items[1]);
  if (jsc_value_is_string(items[3])) body.emplace(items[3]);
  Message message;
  if (call) message.call = call->view();
  if (href) message.href = href->view();
  if (body) message.body = body->view();
  if (jsc_value_is_boolean(items[2])) message.top = jsc_value_to_boolean(items[2]);
  for (JSCValue* item : items) g_object_unref(item);
  const char* uri = webkit_web_view_get_uri(window->view);
  auto accepted = accept(uri ? uri : "", message);
  call.reset();
  body.reset();
  if (!accepted) return;  // not from our own top frame, or no id to answer: dropped without a word
  dispatch::call(*window, std::move(*accepted));
}

// Puts a call's raw body into the argument its "body" names; the refusal, or "" when it is in.
std::string take_body(const json& call, std::string_view body, json& args) {
  auto key = call.find("body");
  if (key == call.end() || !key->is_string()) return kNoBodyName;
  // Any text inside a call's JSON is UTF-8; a raw body must be too.
  if (!utf8::valid(body)) return kBodyNotText;
  args[key->get<std::string>()] = std::string(body);
  return "";
}

}  // namespace

WebKitUserContentManager* new_content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(manager, "ipc", kWorld);
  return manager;
}

void attach(Window& window) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(window.view);
  g_signal_connect(manager, "script-message-received::ipc", G_CALLBACK(on_message), &window);
}

std::optional<Call> accept(const std::string& view_uri, const Message& message) {
  if (!is_app_uri(view_uri)) return std::nullopt;
  if (!message.href || !is_app_uri(std::string(*message.href))) return std::nullopt;
  if (message.top != true) return std::nullopt;
  if (!message.call) return std::nullopt;
  json call = json_text::parse_or_discarded(*message.call);
  if (!call.is_object()) return std::nullopt;
  auto id = call.find("id");
  if (id == call.end() || !id->is_string()) return std::nullopt;
  // From here on the page waits for an answer: a malformed call is refused, never left pending.
  auto cmd = call.find("cmd");
  json name = cmd == call.end() ? json() : *cmd;
  if (!name.is_string())
    return Call{*id, "", json::object(), kInvalidCommand + commands::invalid_type(name, "a string")};
  auto args = call.find("args");
  json object = args == call.end() || args->is_null() ? json::object() : std::move(*args);
  if (!object.is_object())
    return Call{
        *id, name, json::object(),
        "invalid args for command `" + name.get<std::string>() + "`: " + commands::invalid_type(object, "a map")};
  if (message.body) {
    std::string refusal = take_body(call, *message.body, object);
    if (!refusal.empty()) return Call{*id, name, json::object(), refusal};
  }
  return Call{*id, name, std::move(object), ""};
}

}  // namespace shell::bridge
