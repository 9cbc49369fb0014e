#include "shell/dispatch.h"

#include "commands.h"
#include "events.h"
#include "shell/plugins.h"
#include "shell/window.h"

namespace shell::dispatch {
namespace {

using json = nlohmann::ordered_json;

struct WindowSink : events::Sink {
  void emit(std::string_view name, const json& payload) override { shell::emit(std::string(name), payload); }
  void send(const events::Channel& channel, const json& message) override {
    if (auto outbox = outbox_of(channel.window)) outbox->channel(channel.id, message);
  }
};

}  // namespace

void call(Window& window, bridge::Call call) {
  const bool plugin = call.cmd.starts_with("plugin:");
  const commands::Table& table = plugin ? plugins::table() : commands::table();
  std::shared_ptr<Outbox> outbox = window.outbox;
  std::string id = std::move(call.id);
  commands::dispatch(table, commands::Call{std::move(call.cmd), std::move(call.args), window.label},
                     [outbox, id](commands::Reply reply) {
                       if (reply)
                         outbox->reply_ok(id, std::move(*reply));
                       else
                         outbox->reply_err(id, reply.error());
                     });
}

void install_sink() { events::install(std::make_shared<WindowSink>()); }

}  // namespace shell::dispatch
