// The running-marker commands of the command table.
#include "commands.h"
#include "running.h"

namespace running {

void register_commands(commands::Table& t) {
  using commands::Args, commands::Reply, commands::Runs, commands::json;
  t.add("shared_home", Runs::worker, [](Args&) -> Reply {
    auto found = shared_home();
    if (!found) return Err(found.error());
    return *found ? json(**found) : json();
  });
}

}  // namespace running
