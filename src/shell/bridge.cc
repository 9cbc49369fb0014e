#include "shell/bridge.h"

#include <jsc/jsc.h>

#include "commands.h"
#include "json_text.h"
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
// large argument once more.
constexpr const char* kWorldScript = R"js((() => {
  if (window !== window.top) return;
  const handler = window.webkit.messageHandlers.ipc;
  document.addEventListener('morvex:call', (e) => {
    if (!(e instanceof CustomEvent) || typeof e.detail !== 'string') return;
    handler.postMessage([e.detail, location.href, window === window.top]);
  }, true);
  globalThis.__morvexDeliver = (batch) => {
    document.dispatchEvent(new CustomEvent('morvex:deliver', { detail: batch }));
  };
})();)js";

// The message as `accept` reads it: {"call": <text>, "href": <text>, "top": <flag>}, from the
// script's [call, href, top]; anything else becomes null.
json read_message(JSCValue* value) {
  if (!jsc_value_is_array(value)) return nullptr;
  json message = json::object();
  const char* keys[] = {"call", "href", "top"};
  for (guint i = 0; i < 3; ++i) {
    JSCValue* item = jsc_value_object_get_property_at_index(value, i);
    if (jsc_value_is_string(item)) {
      char* text = jsc_value_to_string(item);
      message[keys[i]] = text;
      g_free(text);
    } else if (jsc_value_is_boolean(item)) {
      message[keys[i]] = static_cast<bool>(jsc_value_to_boolean(item));
    }
    g_object_unref(item);
  }
  return message;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<Window*>(data);
  json message = read_message(webkit_javascript_result_get_js_value(result));
  const char* uri = webkit_web_view_get_uri(window->view);
  auto call = accept(uri ? uri : "", message);
  if (!call) return;  // not from our own top frame, or no id to answer: dropped without a word
  dispatch::call(*window, std::move(*call));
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

std::optional<Call> accept(const std::string& view_uri, const json& message) {
  if (!is_app_uri(view_uri)) return std::nullopt;
  if (!message.is_object()) return std::nullopt;
  auto href = message.find("href");
  auto top = message.find("top");
  auto text = message.find("call");
  if (href == message.end() || !href->is_string() || !is_app_uri(*href)) return std::nullopt;
  if (top == message.end() || *top != true) return std::nullopt;
  if (text == message.end() || !text->is_string()) return std::nullopt;
  json call = json_text::parse_or_discarded(text->get_ref<const std::string&>());
  if (!call.is_object()) return std::nullopt;
  auto id = call.find("id");
  if (id == call.end() || !id->is_string()) return std::nullopt;
  // From here on the page waits for an answer: a malformed call is refused, never left pending.
  auto cmd = call.find("cmd");
  json name = cmd == call.end() ? json() : *cmd;
  if (!name.is_string()) return Call{*id, "", json::object(), kInvalidCommand + commands::invalid_type(name, "a string")};
  auto args = call.find("args");
  json object = args == call.end() || args->is_null() ? json::object() : std::move(*args);
  if (!object.is_object())
    return Call{*id, name, json::object(),
                "invalid args for command `" + name.get<std::string>() + "`: " + commands::invalid_type(object, "a map")};
  return Call{*id, name, std::move(object), ""};
}

}  // namespace shell::bridge
