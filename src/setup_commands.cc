// The set-up commands of the command table.
#include "commands.h"
#include "setup.h"

namespace setup {

// Both run handlers copy `limit`, since they are called after this function has returned.
void register_commands(commands::Table& t, std::chrono::seconds limit) {
  using commands::Args, commands::Reply, commands::Runs, commands::json;
  t.add("run_setup", Runs::worker, [limit](Args& a) -> Reply {
    auto cwd = a.text("cwd");
    auto command = a.text("command");
    auto env = a.map("env");
    if (!a) return a.error();
    auto ran = run_setup(cwd, command, env, limit);
    if (!ran) return Err(ran.error());
    // A command that ran and failed is still an answer: its code, 124 at the time limit, travels
    // in the result. Only a run that could not be carried out is an error.
    return json(*ran);
  });
  t.add("run_streamed", Runs::worker, [limit](Args& a) -> Reply {
    auto id = a.text("id");
    auto cwd = a.text("cwd");
    auto command = a.text("command");
    auto env = a.map("env");
    if (!a) return a.error();
    auto ran = run_streamed(id, cwd, command, env, limit);
    if (!ran) return Err(ran.error());
    return json(*ran);
  });
  t.add("stop_streamed", Runs::worker, [](Args& a) -> Reply {
    auto id = a.text("id");
    if (!a) return a.error();
    // Ends a run_streamed call still waiting in its own handler; an id not running also answers
    // null.
    stop_streamed(id);
    return json();
  });
}

}  // namespace setup
