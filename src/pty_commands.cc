// The terminal-pane commands of the command table.
#include "commands.h"
#include "pty.h"

namespace pty {

namespace {

// A `ShellAt` from {"project": text, "tab": number} or [project, tab].
Result<ShellAt> shell_at_of(const commands::json& v) {
  constexpr const char* kExpected = "a shell tab {\"project\", \"tab\"} or [project, tab]";
  const commands::json *project = nullptr, *tab = nullptr;
  // Both accepted forms end as pointers into `v`, so nothing is copied until the checks below
  // pass. Other keys of an object are ignored, while an array must hold exactly two elements.
  if (v.is_object()) {
    auto p = v.find("project"), t = v.find("tab");
    if (p == v.end()) return Err("missing field `project`");
    if (t == v.end()) return Err("missing field `tab`");
    project = &*p;
    tab = &*t;
  } else if (v.is_array() && v.size() == 2) {
    project = &v[0];
    tab = &v[1];
  } else {
    return Err(commands::invalid_type(v, kExpected));
  }
  if (!project->is_string()) return Err(commands::invalid_type(*project, "a string"));
  constexpr auto kMaxTab = std::numeric_limits<std::uint32_t>::max();
  // The sign is tested before the unsigned read below: -1 read as 64-bit unsigned would become
  // 18446744073709551615. A float such as 2.0 is refused too, since neither integer test holds for
  // it.
  bool whole = tab->is_number_unsigned() || (tab->is_number_integer() && tab->get<std::int64_t>() >= 0);
  // Without the upper bound, the narrowing cast below would turn 4294967296 into tab 0.
  if (!whole || tab->get<std::uint64_t>() > kMaxTab)
    return Err(commands::invalid_type(*tab, "an integer from 0 to " + std::to_string(kMaxTab)));
  return ShellAt{project->get<std::string>(), static_cast<std::uint32_t>(tab->get<std::uint64_t>())};
}

}  // namespace

void register_commands(commands::Table& t) {
  using commands::Args, commands::Reply, commands::Runs, commands::json;
  t.add("pty_open", Runs::main, [](Args& a) -> Reply {
    auto id = a.text("id");
    auto task = a.opt_text("task");
    auto window = a.opt_text("window");
    auto shell_value = a.opt_value("shell");
    std::optional<ShellAt> shell;
    // Skipped once an earlier argument has failed; a bad address is recorded in `a` and answered
    // by the check after the sizes are read.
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
    // A given `shell` decides the target alone; `task` and `window` are then ignored.
    auto opened = pty_open(id, task, window, shell, cols, rows);
    if (!opened) return Err(opened.error());
    return json();
  });
  t.add("pty_write", Runs::main, [](Args& a) -> Reply {
    auto id = a.text("id");
    auto data = a.content("data");  // keystrokes: Ctrl+Space types a NUL
    if (!a) return a.error();
    // Empty `data` writes nothing, yet still fails when the pane is not open.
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
    // The pane leaves the table before its client is killed, so a repeated close answers "no such
    // pty" even if the kill failed.
    auto closed = pty_close(id);
    if (!closed) return Err(closed.error());
    return json();
  });
}

}  // namespace pty
