#pragma once
/// The private tmux server: every step is one blocking run of `morvex-tmux -u -L morvex …`.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/agents.h"
#include "result.h"
#include "session.h"

namespace tmux {

namespace fs = std::filesystem;

/// The outcome of one tmux run.
struct Ran {
  int code = 0;     // exit status; 1 when a signal ended tmux
  std::string out;  // standard output, invalid UTF-8 replaced
  std::string err;  // standard error, decoded the same way
};

/// Ordered (name, value) pairs of an environment.
using Pairs = agents::Pairs;

/// One session of the held-session list.
struct Held {
  std::string name;
  bool live = false;  // at least one pane has not died
};

/// The tmux program: the shipped copy beside the executable, or its staged copy under the state
/// root when running from an AppImage (staged once per process).
Result<fs::path> binary();
/// The executable's directory joined with "morvex-tmux".
Result<fs::path> beside_exe();
/// Copies the shipped program to `bin/morvex-tmux` under the state root unless its stamp matches.
Result<fs::path> copy_under_root();

/// Runs tmux on the private socket; `path` replaces the client's PATH, `input` is its standard input.
/// Non-zero exits are no error.
Result<Ran> tmux_on(const std::vector<std::string>& args, const std::optional<std::string>& path = std::nullopt,
                    const std::optional<std::string>& input = std::nullopt);
/// The trimmed output of a zero exit, else "tmux <what> exited <code>\n<trimmed stderr>".
Result<std::string> expect(std::string_view what, const Ran& ran);
/// Whether tmux's error says nothing listens on the socket.
bool no_server(std::string_view stderr_text);
/// The error of a failed listing: its trimmed stderr, with the way out of a protocol mismatch.
std::string listing_error(std::string_view stderr_text);

/// "morvex-<card id>", or the name check's error.
Result<std::string> session(std::string_view card);
/// "<session>:0", or "<session>:=<window>" for a named window.
Result<std::string> target(const std::optional<std::string>& card, const std::optional<std::string>& window);
/// "morvex-shell:=<project id>-<tab>".
Result<std::string> shell_target(std::string_view project, std::uint32_t tab);

/// The target of an address: `target` (card, window) for a window, the pane id itself for a run;
/// a run id that is not "%" and digits answers "not a pane id: <id>".
Result<std::string> resolve(const session::At& at);

/// Writes `tmux.conf` under the state root; nothing reads it yet.
Result<fs::path> write_conf();
/// Writes `tmux.conf` under the state root and has a running server read it.
Result<fs::path> conf();
/// Sessions that have at least one pane, in tmux's order.
Result<std::vector<Held>> sessions_held();

/// A value as one tmux argument: a final ";" would otherwise end the tmux command.
std::string arg(std::string_view value);
/// "-e" "<name>=<value>" per entry; the first bad name ends it with the name rule's error.
Result<std::vector<std::string>> env_args(const Pairs& env);
/// "-e" "PATH=<the application's PATH>".
std::vector<std::string> path_args();
std::vector<std::string> keep_args(const std::string& target);
std::vector<std::string> folder_args(const std::string& target, const std::string& folder);
/// The pane-died hook of the window: appends a "died" line to the log through `bin/morvex-died`.
Result<std::vector<std::string>> arm_death(const std::string& target, const std::string& project,
                                           const std::string& log, const std::string& window);
/// Background jobs whose ends make a young server reap panes that died early. tmux (3.3a) can miss
/// the exit of a pane that ends within its server's first second; the pane then stays "dead" with no
/// status and its pane-died hook never fires, until the server reaps some later child.
std::vector<std::string> reap_args();
/// A background job that ends once the target pane's process has exited. tmux before 3.5 can lose the
/// SIGCHLD of a pane at any age: the pane then reads dead with no status and its pane-died hook never
/// fires. The job's own end makes the server reap every exited child, the pane's too, and the hook runs.
std::vector<std::string> watch_death_args(const std::string& target);
/// Stops the processes of the target's live panes (TERM, then KILL 200 ms later); never fails.
void kill_tree(const std::string& target);

/// The names of the windows of "morvex-actions" in tmux's order; none when the session is missing.
Result<std::vector<std::string>> list_windows();
/// Stops the processes of the address's live panes, then kills its window; a window that is gone
/// already is success.
Result<Ok> kill_window(const session::At& at);

/// A folder as the argument of "-c": "#" doubled, since tmux expands formats there.
std::string folder_arg(std::string_view folder);

/// Opens the action window `window` of "morvex-actions" running `sh -c <command>` in `cwd`, replacing
/// (and stopping) one of that name. Nothing when it started, else the text "Running <command>
/// failed:\n<tmux's words>"; errors for names, the configuration and tmux itself.
Result<std::optional<std::string>> open_window(const std::string& window, const std::string& cwd, const Pairs& env,
                                               const std::string& command);
/// Arms the window's death hook to log to `events/<log>.jsonl` of the project, with the death watch
/// agent sessions have, and answers its pane; nothing when the window does not exist.
Result<std::optional<session::Run>> watch_window(const std::string& window, const std::string& project,
                                                 const std::string& log);
/// Whether tmux can list the windows of `target` (card, window).
Result<bool> has_window(const std::optional<std::string>& card, const std::optional<std::string>& window);
/// The pane's whole history and screen, as tmux printed it.
Result<std::string> capture(const session::At& at);
/// Whether the pane ("%" and digits) has ended; false when tmux does not know it.
Result<bool> is_dead(const std::string& pane);

/// Held for the whole of every shell-tab operation, so tidying and changes never interleave.
extern std::mutex SHELLS;

/// One window of "morvex-shell" that belongs to a project.
struct ShellWindow {
  std::string id;  // "@<n>"
  std::string folder;
  std::optional<std::uint32_t> tab;
  bool legacy = false;  // named by the bare project id
  bool dead = false;
};

/// The project's tab windows, sorted by tab, after closing duplicates and numbering a legacy
/// window. Call with `SHELLS` held.
Result<std::vector<ShellWindow>> tabs_of(const std::string& project);
/// The project's tabs.
Result<std::vector<session::Shell>> list_shells(const std::string& project);
/// Makes sure the tab exists and runs a login shell: a live tab is left alone, a dead one runs a
/// new shell in `cwd`.
Result<Ok> open_shell(const std::string& project, std::uint32_t tab, const std::string& cwd);
/// Stops and closes the tab; a tab that does not exist is success.
Result<Ok> close_shell(const std::string& project, std::uint32_t tab);

/// The events folder in the session's MORVEX_EVENTS; nothing when it has none.
Result<std::optional<std::string>> events_of(const std::string& session_name);
/// The card ids of live card sessions whose agent works, judged from each card's own log; the cards in `skip` are
/// not asked about (each costs a tmux call).
Result<std::set<std::string>> working(const std::set<std::string>& skip = {});
/// Ends every live card session whose events folder lies under this state root.
Result<Ok> stop_all();

/// How to get out of a protocol mismatch with a server of another build.
inline constexpr const char* kMismatchAdvice =
    "A tmux server from another build holds Morvex's socket. Quit Morvex and run: tmux -L morvex kill-server";

/// The arguments of `start_agent`.
struct StartRequest {
  std::string task;
  std::string project;
  std::string agent;
  std::string cwd;
  std::vector<std::string> others;
  Pairs env;
  nlohmann::ordered_json prepared = nlohmann::ordered_json::object();
  std::optional<std::string> model;
  std::optional<std::string> resume;
  std::optional<std::string> prompt_file;
  /// The caller found no live session of the card a moment ago: tmux's own refusal of a duplicate stands for the
  /// listing before the session, and a refused start is made again with it.
  bool no_session = false;
};

/// Starts the card's agent session; answers a warning when the session runs half set up.
Result<std::optional<std::string>> start_agent(const StartRequest& request);
/// Whether the card's session holds a live pane.
Result<bool> has_session(std::string_view card);
/// Ends the card's session; a session or server that is gone already is success.
Result<Ok> kill_session(std::string_view card);
/// The text without bracketed-paste markers (ESC "[200~" and ESC "[201~"), also those that only form
/// once an inner one is gone: a marker inside a paste would end it early and type the rest as keys.
std::string without_paste_markers(std::string_view text);
/// Types text into the card's agent: leaves copy mode, types the lead, pastes, presses Enter. Paste
/// markers are removed first; the text reaches tmux through standard input, so its size has no limit.
Result<Ok> send_text(std::string_view card, const std::string& text, const std::optional<std::string>& lead);
/// Sends the interrupt keys of a style (0, 1, or 2 for anything else) to the card's agent.
Result<Ok> interrupt(std::string_view card, unsigned style);

}  // namespace tmux
