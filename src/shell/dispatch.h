#pragma once
/// Hands a page's call to the command it names and sends the answer back through the calling
/// window's outbox.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

#include "result.h"
#include "shell/bridge.h"
#include "shell/outbox.h"

namespace shell {
struct Window;
}

namespace shell::dispatch {

/// Where a call came from: the window's label and the outbox its answers and channels use.
struct Caller {
  std::string label;
  std::shared_ptr<Outbox> outbox;
};

/// Main commands answer on the main thread before the handler returns; worker commands answer
/// when their work ends.
enum class Runs { main, worker };

using Body = std::function<Result<nlohmann::ordered_json>(const Caller&, const nlohmann::ordered_json& args)>;

/// Registers a command (or a shell operation "plugin:<facility>|<op>").
void add(const std::string& name, Runs runs, Body body);

/// The rejection of a name nobody registered.
std::string not_found(const std::string& name);

/// Answers one call of `window`'s page.
void call(Window& window, bridge::Call call);

}  // namespace shell::dispatch
