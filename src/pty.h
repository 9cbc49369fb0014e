#pragma once
/// Terminal panes: each pane a pseudo-terminal in which a tmux client attaches to one window; the
/// client's output goes to the pages as "pty:<id>" events, keystrokes and sizes come back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace commands {
class Table;
}

namespace pty {

/// A shell tab's address.
struct ShellAt {
  std::string project;
  std::uint32_t tab = 0;
};

/// Attaches a new pane `id` to the shell tab, or to the card's (`task`) or the shared session's
/// window; a pane already under `id` is closed first. "not a pty id: <id>" unless the id can be
/// part of an event name.
Result<Ok> pty_open(const std::string& id, const std::optional<std::string>& task,
                    const std::optional<std::string>& window, const std::optional<ShellAt>& shell, std::uint16_t cols,
                    std::uint16_t rows);
/// Types `data` into the pane; "no such pty" when it is not open.
Result<Ok> pty_write(const std::string& id, std::string_view data);
/// Resizes the pane; "no such pty" when it is not open.
Result<Ok> pty_resize(const std::string& id, std::uint16_t cols, std::uint16_t rows);
/// Ends the pane's tmux client (the window lives on); "no such pty" when it is not open.
Result<Ok> pty_close(const std::string& id);

/// The output decoder of one pane: whole characters out, an unfinished one held back, bytes that
/// can never be UTF-8 dropped.
class Pump {
 public:
  /// The text to emit for these bytes (possibly empty).
  std::string feed(std::string_view bytes);

 private:
  std::string pending_;
};

/// How many terminals are open.
std::size_t open_count();

/// `pty_open`, `pty_write`, `pty_resize`, `pty_close`, all run on the calling thread.
void register_commands(commands::Table& t);

}  // namespace pty
