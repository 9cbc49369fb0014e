// The one list of modules whose commands the table serves. Add a module's line here.
#include "agents/agents.h"
#include "checkout_hooks.h"
#include "commands.h"
#include "git.h"
#include "headless.h"
#include "host_facts.h"
#include "log_key.h"
#include "mcp/project/project_tools.h"
#include "paths.h"
#include "prereq.h"
#include "procs.h"
#include "pty.h"
#include "quit.h"
#include "running.h"
#include "session.h"
#include "setup.h"
#include "take.h"

namespace commands {

// Each call adds its module's rows to the same table, so a name added twice ends with the row of
// the later call. Run it before the table is served: the table has no lock, and dispatch keeps a
// pointer to a row while a worker runs its body.
void register_all(Table& t) {
  host::register_commands(t);
  agents::register_commands(t);
  paths::register_commands(t);
  running::register_commands(t);
  prereq::register_commands(t);
  git::register_commands(t);
  checkout_hooks::register_commands(t);
  headless::register_commands(t);
  log_key::register_commands(t);
  procs::register_commands(t);
  session::register_commands(t);
  pty::register_commands(t);
  setup::register_commands(t);
  quit::register_commands(t);
  take::register_commands(t);
  mcp::project::register_commands(t);
}

}  // namespace commands
