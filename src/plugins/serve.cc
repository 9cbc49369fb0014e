/*
 * Answers a page's plug-in call by asking the permission authority first and passing the call to
 * an operation table only when it is granted.
 */
#include "plugins/serve.h"

#include "plugins/fs.h"
#include "plugins/opener.h"
#include "plugins/path.h"

namespace plugins {

const commands::Table& table() {
  // Built on the first call and shared from then on; the language makes initialising a local
  // static thread-safe.
  static const commands::Table t = [] {
    commands::Table t;
    fs::register_ops(t);
    path::register_ops(t);
    opener::register_ops(t);
    return t;
  }();
  return t;
}

void register_commands(commands::Table& t) {
  t.add(
      "morvex_home", commands::Runs::main,
      [](commands::Args&) -> commands::Reply { return permissions::morvex_home(permissions::authority()); },
      commands::Env::any);
  t.add("allow_dir", commands::Runs::main, [](commands::Args& a) -> commands::Reply {
    auto path = a.text("path");
    if (!a) return a.error();
    auto added = permissions::authority().allow_dir(path);
    if (!added) return Err(added.error());
    return commands::json();
  });
}

// `substr` shortens its count to fit, so a name under seven characters simply compares unequal.
bool is_plugin(std::string_view name) { return name.substr(0, 7) == "plugin:"; }

void dispatch(commands::Call call, bool local, commands::Done done, const commands::Table* extra) {
  auto allowed = permissions::authority().check(permissions::Caller{call.window, local}, call.name);
  if (!allowed) return done(Err(allowed.error()));
  // The host's table is used only when it has this name.
  const commands::Table& t = extra && extra->find(call.name) ? *extra : table();
  commands::dispatch(t, std::move(call), std::move(done));
}

}  // namespace plugins
