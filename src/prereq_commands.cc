// The prerequisite commands of the command table.
#include "commands.h"
#include "prereq.h"

namespace prereq {

void register_commands(commands::Table& t) {
  using commands::Args, commands::Reply, commands::Runs;
  t.add("versions", Runs::worker, [](Args& a) -> Reply {
    // Missing flags read as false: the check never fails on its arguments' account.
    auto readopt = a.opt_flag("readopt").value_or(false);
    auto login = a.opt_flag("login").value_or(false);
    auto only = a.opt_text("agent").value_or("");
    if (!a) return a.error();
    return versions(readopt, login, "/etc/os-release", only);
  });
}

}  // namespace prereq
