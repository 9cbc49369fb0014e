// The guarded-git commands of the command table.
#include "commands.h"
#include "git.h"

namespace git {

void register_commands(commands::Table& t) {
  using commands::Args, commands::Reply, commands::Runs, commands::json;
  // On a worker because `run` blocks until git ends, by default up to the ten minutes of `kLimit`.
  t.add("git_run", Runs::worker, [](Args& a) -> Reply {
    auto dir = a.text("dir");
    auto args = a.list("args");
    auto only_once = a.opt_flag("distinct");
    if (!a) return a.error();
    auto ran = run(dir, args);
    if (!ran) return Err(ran.error());
    // A non-zero exit also gets here as a value, so `code` is tested: only a successful listing is
    // rewritten, "b, a, b" becoming "b, a".
    if (only_once.value_or(false) && ran->code == 0) ran->stdout_text = distinct(std::move(ran->stdout_text));
    return to_json(std::move(*ran));
  });
}

}  // namespace git
