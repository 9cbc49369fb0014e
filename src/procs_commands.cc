// The process commands of the command table.
#include "commands.h"
#include "procs.h"

namespace procs {

void register_commands(commands::Table& t) {
  using commands::Args, commands::Reply, commands::Runs, commands::json;
  t.add("free_port", Runs::worker, [](Args& a) -> Reply {
    auto port = a.port("port");
    if (!a) return a.error();
    return json(free_port(port));
  });
}

}  // namespace procs
