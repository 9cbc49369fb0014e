// The terminal-pane commands of the command table.
#include "commands.h"
#include "pty.h"

namespace pty {

void register_commands(commands::Table& t) {
  using commands::Args, commands::Reply, commands::Runs, commands::json;
  t.add("pty_open", Runs::main, [](Args& a) -> Reply {
    auto id = a.text("id");
    auto task = a.opt_text("task");
    auto window = a.opt_text("window");
    auto shell_value = a.opt_value("shell");
    std::optional<ShellAt> shell;
    if (a && shell_value) {
      auto at = shell_at_of(*shell_value);
      if (at)
        shell = *at;
      else
        a.fail("shell", at.error());
    }
    auto cols = a.size("cols");
    auto rows = a.size("rows");
    if (!a) return a.error();
    auto opened = pty_open(id, task, window, shell, cols, rows);
    if (!opened) return Err(opened.error());
    return json();
  });
  t.add("pty_write", Runs::main, [](Args& a) -> Reply {
    auto id = a.text("id");
    auto data = a.content("data");  // keystrokes: Ctrl+Space types a NUL
    if (!a) return a.error();
    auto written = pty_write(id, data);
    if (!written) return Err(written.error());
    return json();
  });
  t.add("pty_resize", Runs::main, [](Args& a) -> Reply {
    auto id = a.text("id");
    auto cols = a.size("cols");
    auto rows = a.size("rows");
    if (!a) return a.error();
    auto resized = pty_resize(id, cols, rows);
    if (!resized) return Err(resized.error());
    return json();
  });
  t.add("pty_close", Runs::main, [](Args& a) -> Reply {
    auto id = a.text("id");
    if (!a) return a.error();
    auto closed = pty_close(id);
    if (!closed) return Err(closed.error());
    return json();
  });
}

}  // namespace pty
