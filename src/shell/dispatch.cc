#include "shell/dispatch.h"

#include <map>
#include <thread>

#include "shell/window.h"

namespace shell::dispatch {
namespace {

using json = nlohmann::ordered_json;

struct Entry {
  Runs runs;
  Body body;
};

std::map<std::string, Entry>& table() {
  static std::map<std::string, Entry> entries;
  return entries;
}

void answer(const Caller& caller, const std::string& id, Result<json> result) {
  if (result)
    caller.outbox->reply_ok(id, std::move(*result));
  else
    caller.outbox->reply_err(id, result.error());
}

}  // namespace

void add(const std::string& name, Runs runs, Body body) { table()[name] = Entry{runs, std::move(body)}; }

std::string not_found(const std::string& name) { return "Command " + name + " not found"; }

void call(Window& window, bridge::Call call) {
  Caller caller{window.label, window.outbox};
  auto it = table().find(call.cmd);
  if (it == table().end()) return caller.outbox->reply_err(call.id, not_found(call.cmd));
  const Entry& entry = it->second;
  if (entry.runs == Runs::main) return answer(caller, call.id, entry.body(caller, call.args));
  std::thread([body = entry.body, caller, call = std::move(call)] {
    answer(caller, call.id, body(caller, call.args));
  }).detach();
}

}  // namespace shell::dispatch
