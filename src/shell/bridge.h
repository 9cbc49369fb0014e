#pragma once
/// The bridge between a window's page and the command table. Its script lives in an isolated
/// script world injected into the top frame only, so neither page code nor any frame can reach the
/// message handler; the native side still checks every message's sender before anything runs.

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace shell {
struct Window;
}

namespace shell::bridge {

/// The script world the bridge's script and message handler live in.
inline constexpr const char* kWorld = "morvex-bridge";
/// The function of that world that hands a batch of messages to the page.
inline constexpr const char* kDeliverFunction = "__morvexDeliver";

/// One call from a page: its id (for the reply), the command name and the argument object; or,
/// when `error` is not empty, a malformed call to refuse with it.
struct Call {
  std::string id;
  std::string cmd;
  nlohmann::ordered_json args;
  std::string error;
};

/// The start of the refusal of a call whose command name is not a text.
inline constexpr const char* kInvalidCommand = "invalid command name: ";

/// A content manager holding the bridge's script and message handler, for a new web view.
WebKitUserContentManager* new_content_manager();

/// Starts answering the calls of `window`'s page.
void attach(Window& window);

/// What the bridge's script posts: the call's JSON text, the sending frame's address and whether it
/// is the top frame. A part that was not of its type is missing.
struct Message {
  std::optional<std::string_view> call;
  std::optional<std::string_view> href;
  std::optional<bool> top;
};

/// The call a message carries, when it came from the top frame of a morvex://app/ page shown in a
/// view whose main frame is at `view_uri` and has a text id to answer; none for anything else.
std::optional<Call> accept(const std::string& view_uri, const Message& message);

}  // namespace shell::bridge
