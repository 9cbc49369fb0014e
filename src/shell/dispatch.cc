/*
 * Routes each page call through refusal, permission check and choice of command table, and carries
 * events the other way, from native code to the windows. Both directions end in a window's outbox,
 * where the call's id or the channel's id tells the page what a message belongs to.
 */
#include "shell/dispatch.h"

#include "commands.h"
#include "events.h"
#include "plugins/permissions.h"
#include "plugins/serve.h"
#include "shell/plugins.h"
#include "shell/selftest.h"
#include "shell/window.h"

namespace shell::dispatch {
namespace {

using json = nlohmann::ordered_json;

struct WindowSink : events::Sink {
  // The qualified name matters: a bare emit would find this member again and recurse.
  void emit(std::string_view name, const json& payload) override { shell::emit(std::string(name), payload); }
  void send(const events::Channel& channel, const json& message) override {
    // A message whose window has no outbox is dropped.
    if (auto outbox = outbox_of(channel.window)) outbox->channel(channel.id, message);
  }
};

}  // namespace

void call(Window& window, bridge::Call call) {
  const bool plugin = call.cmd.starts_with("plugin:");
  // The reply callback shares ownership of the outbox, so it can answer without touching `window`
  // again.
  std::shared_ptr<Outbox> outbox = window.outbox;
  std::string id = std::move(call.id);
  // A malformed call is answered here, before it is noted, checked or run.
  if (!call.error.empty()) return outbox->reply_err(id, call.error);
  selftest::note_call(call.cmd, call.args);
  if (plugin) {
    // The window's grants decide before anything runs; the bridge only hands over calls of our own pages.
    auto allowed = permissions::authority().check(permissions::Caller{window.label, true}, call.cmd);
    if (!allowed) return outbox->reply_err(id, allowed.error());
  }
  // The shell's own operations (events, window, process), else the host plug-ins (files, paths).
  const commands::Table& table = !plugin                           ? commands::table()
                                 : plugins::table().find(call.cmd) ? plugins::table()
                                                                   : ::plugins::table();
  // The name is moved away here, so the permission check and the table choice must come first. The
  // shell's own table wins when both plug-in tables know a name.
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
