// The work-folder commands of the command table.
#include "commands.h"
#include "paths.h"

namespace paths {

// Each handler reads all its arguments before testing `a` once, so a bad argument returns its
// error before any folder is measured or removed.
void register_commands(commands::Table& t) {
  using commands::Args, commands::Reply, commands::Runs, commands::json;
  t.add("work_size", Runs::worker, [](Args& a) -> Reply {
    auto project = a.text("project");
    auto card = a.text("card");
    if (!a) return a.error();
    auto size = work_size(project, card);
    if (!size) return Err(size.error());
    return json(*size);
  });
  // With `only` as none the whole work folder goes; an empty list names no entries, so just an
  // already empty folder is removed.
  t.add("remove_work", Runs::worker, [](Args& a) -> Reply {
    auto project = a.text("project");
    auto card = a.text("card");
    auto only = a.opt_list("only");
    if (!a) return a.error();
    auto done = remove_work(project, card, only);
    if (!done) return Err(done.error());
    return json();
  });
}

}  // namespace paths
