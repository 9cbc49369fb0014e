#pragma once
/// Session lines of a card's event log, the newest-state reader, and the card-session commands.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace commands {
class Table;
}

namespace session {

namespace fs = std::filesystem;

/// A written "started" line: the log and the start's id, so a failed start can be cancelled.
struct Started {
  fs::path log;
  std::string id;

  /// Appends the "refused" line; answers the reason, extended when the line could not be written.
  std::string refused(const std::string& reason) const;
};

/// A tmux address sent by the web interface: a named window, of the card's session or of the shared
/// "morvex-actions" when no card is given; or one pane by the id tmux gave it (`run`).
struct At {
  std::optional<std::string> card;
  std::string window;
  std::optional<std::string> run;
};

/// A watched window's pane: its id ("%<n>"), whether its program ended, and the exit status as tmux
/// prints it (empty while it lives or when a signal ended it).
struct Run {
  std::string id;
  bool dead = false;
  std::string status;
};

/// One shell tab as the web interface sees it.
struct Shell {
  std::uint32_t tab = 0;
  std::string folder;
};

/// What a log's newest deciding line says about the agent.
enum class State { idle, working, started };

struct Newest {
  State state;
  std::uint64_t at;
};

/// Appends the whole text to the file (created 0666 when missing). Neither the file nor the folder
/// holding it is followed when it is a link: a log an agent swapped for one is not written through.
Result<Ok> append(const fs::path& path, std::string_view text);
/// Appends {"at":…,"morvex":{"type":"<type>"}}.
Result<Ok> mark(const fs::path& log, std::string_view type);
/// Appends a "started" line with a fresh id.
Result<Started> started(const fs::path& log, bool resume);
/// The newest session state of a log; nothing when no line decides.
Result<std::optional<Newest>> newest(const fs::path& log);

/// Whole seconds since the epoch (0 before it).
std::uint64_t now_seconds();
/// A fresh random version-4 UUID, lower-case and hyphenated.
std::string uuid();

/// Types into the card's agent and logs "sent"; answers the log failure's text as a result.
Result<std::optional<std::string>> send_text(const std::string& card, const std::string& project,
                                             const std::string& text, const std::optional<std::string>& lead);
/// Interrupts the card's agent ("claude" when no agent is given) and logs "interrupted".
Result<std::optional<std::string>> interrupt(const std::string& card, const std::string& project,
                                             const std::optional<std::string>& agent);
/// Whether the card's agent session is live.
Result<bool> has_agent(std::string_view card);
/// "<project id>-<tab>", or "not a tab: 0", or the name check's error.
Result<std::string> shell_name(std::string_view project, std::uint32_t tab);
/// The tmux program's path as text, or the error of `tmux::binary`.
Result<std::string> tmux_binary();

/// `tmux::open_window`, or the text "Running <command> failed:\n<cwd> is not there." when the
/// folder is missing.
Result<std::optional<std::string>> open_window(const std::string& window, const std::string& cwd,
                                               const std::map<std::string, std::string>& env,
                                               const std::string& command);
/// `tmux::open_shell` after the folder checks: "not a folder: <quoted>" for control characters,
/// "<cwd> is not there." for a missing folder.
Result<Ok> open_shell(const std::string& project, std::uint32_t tab, const std::string& cwd);
/// How many working card sessions on the socket are not among `known`.
Result<std::size_t> working_elsewhere(const std::vector<std::string>& known);

/// Adds start_agent, send_text, interrupt, has_session, kill_session, list_sessions, tmux_binary,
/// list_windows, kill_window, working_elsewhere, open_window, watch_window, has_window, capture,
/// is_dead, list_shells, open_shell, close_shell.
void register_commands(commands::Table& t);

}  // namespace session
