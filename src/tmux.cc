/*
 * Runs the bundled tmux on a server socket of its own and builds the targets and argument lists
 * for its commands. Each call to the server goes through tmux_on, which finds the binary, bounds
 * the wait and returns exit code and output; callers then decide which failures matter. The
 * builders whose lists begin with ";" return pieces to append to another tmux command, so that all
 * of it reaches the server in one call. Values pass through up to three readers, tmux's command
 * parser, its format expansion and sh, and each helper escapes for particular ones.
 */
#include "tmux.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "files.h"
#include "paths.h"
#include "procs.h"
#include "session.h"
#include "text.h"
#include "utf8.h"

namespace tmux {

namespace {

constexpr const char* kVersion = MORVEX_VERSION;
// A wedged server must not hold a worker forever; tmux answers in milliseconds when healthy.
constexpr auto kLimit = std::chrono::seconds(30);

// The arguments arrive as $1 to $5 in the order arm_death writes them. The values are given to
// printf as %s arguments, so a percent sign in one is not read as a format.
constexpr const char* kDiedScript =
    "#!/bin/sh\n"
    "# Appends a tmux pane's \"died\" line to an event log: <log> <window> <pane> <status> <signal>.\n"
    "printf '{\"at\":%s,\"morvex\":{\"type\":\"died\",\"window\":\"%s\",\"pane\":\"%s\",\"status\":\"%s\","
    "\"signal\":\"%s\"}}\\n' \"$(date +%s)\" \"$2\" \"$3\" \"$4\" \"$5\" >> \"$1\"\n";

Result<Ok> write_whole(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Err(paths::sys_error(path, errno));
  out << text;
  // Closing flushes the buffer, so a write that fails only then, as on a full disk, is still seen
  // by the check below.
  out.close();
  if (!out) return Err(paths::sys_error(path, errno));
  return Ok{};
}

// tmux expands formats in the text run-shell gets; "##" stands for one "#".
std::string double_hash(std::string_view s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

std::string terminal_name() {
  for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    std::error_code ec;
    // Terminfo trees name their subfolders by the entry's first letter or by its hex code: "t" is
    // 0x74, hence "74".
    if (fs::exists(fs::path(dir) / "t/tmux-256color", ec) || fs::exists(fs::path(dir) / "74/tmux-256color", ec))
      return "tmux-256color";
  }
  return "screen-256color";
}

}  // namespace

Result<fs::path> beside_exe() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Err("current_exe: " + ec.message());
  if (!exe.has_parent_path()) return Err("the running executable has no directory");
  return exe.parent_path() / "morvex-tmux";
}

// The copy is reused only while the stamp beside it holds this build's version; a missing,
// unreadable or different stamp leads to a new copy.
Result<fs::path> copy_under_root() {
  auto bin = paths::ensured({"bin"});
  if (!bin) return Err(bin.error());
  fs::path copy = *bin / "morvex-tmux";
  fs::path stamp = *bin / "morvex-tmux.version";
  std::error_code ec;
  if (fs::exists(copy, ec)) {
    auto text = files::read(stamp);
    if (text && *text && **text == kVersion) return copy;
  }
  // A running server may still be executing the old copy, and Linux refuses to write to a running
  // executable. Unlinking it first lets the server keep its old file while the new one takes the
  // name.
  fs::remove(copy, ec);
  auto shipped = beside_exe();
  if (!shipped) return Err(shipped.error());
  fs::copy_file(*shipped, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return Err(paths::sys_error(copy, ec.value()));
  // The stamp comes after the copy, so a failed copy is not stamped with this version.
  auto stamped = write_whole(stamp, kVersion);
  if (!stamped) return Err(stamped.error());
  return copy;
}

Result<fs::path> binary() {
  if (!std::getenv("APPIMAGE")) return beside_exe();
  // An AppImage's mount vanishes with it, so the server must run a copy that outlives the app.
  static std::once_flag once;
  // The outcome is kept for the life of the process, a failure included: later calls return the
  // same error without trying again.
  static std::optional<Result<fs::path>> staged;
  std::call_once(once, [] { staged = copy_under_root(); });
  return *staged;
}

// An error here means tmux could not be run or did not answer in time. A command that tmux itself
// refuses comes back as a Ran with a nonzero code, which the caller must check.
Result<Ran> tmux_on(const std::vector<std::string>& args, const std::optional<std::string>& path,
                    const std::optional<std::string>& input) {
  auto bin = binary();
  if (!bin) return Err(bin.error());
  // The client that starts the server hands it its environment, which every later session and shell tab
  // inherits; like every child, it gets none of the agents' API variables (billing hands an agent its own).
  procs::Spawn spawn{.argv = {bin->string(), "-u", "-L", "morvex"}, .limit = kLimit};
  spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
  if (path) spawn.env.emplace_back("PATH", *path);
  spawn.input = input;
  auto ran = procs::run(spawn);
  if (!ran) return Err("tmux: " + ran.error());
  if (ran->timed_out) return Err("tmux: did not answer in " + std::to_string(kLimit.count()) + " seconds");
  // A client killed by a signal is reported as code 1, so it cannot pass for a success.
  return Ran{ran->signal != 0 ? 1 : ran->code, utf8::lossy(ran->out), utf8::lossy(ran->err)};
}

Result<std::string> expect(std::string_view what, const Ran& ran) {
  if (ran.code == 0) return text::trim_ascii(ran.out);
  return Err("tmux " + std::string(what) + " exited " + std::to_string(ran.code) + "\n" + text::trim_ascii(ran.err));
}

// The client's exit code does not tell a missing server from other failures, so its message is
// searched.
bool no_server(std::string_view err) {
  // A server that is shutting down (just after kill-server) still takes the connection, then goes.
  return err.find("no server running") != std::string_view::npos ||
         err.find("error connecting") != std::string_view::npos ||
         err.find("server exited unexpectedly") != std::string_view::npos;
}

std::string listing_error(std::string_view err) {
  if (err.find("protocol version mismatch") != std::string_view::npos)
    return text::trim_ascii(err) + "\n" + kMismatchAdvice;
  return text::trim_ascii(err);
}

Result<std::string> session(std::string_view card) {
  auto id = paths::name("card id", card);
  if (!id) return Err(id.error());
  return "morvex-" + *id;
}

// Targets name sessions with "=" so tmux never falls back to a prefix match: "morvex-ab" must not
// reach the session of card "abc" once its own session is gone.
Result<std::string> target(const std::optional<std::string>& card, const std::optional<std::string>& window) {
  // Without a card the target lies in the shared actions session; without a window it is window 0.
  // Card "ab" with window "main" gives "=morvex-ab:=main", where the second "=" makes the window
  // name exact too.
  std::string name = "morvex-actions";
  if (card) {
    auto s = session(*card);
    if (!s) return Err(s.error());
    name = *s;
  }
  if (!window) return "=" + name + ":0";
  auto w = paths::name("window name", *window);
  if (!w) return Err(w.error());
  return "=" + name + ":=" + *w;
}

Result<std::string> shell_target(std::string_view project, std::uint32_t tab) {
  auto name = session::shell_name(project, tab);
  if (!name) return Err(name.error());
  return "=morvex-shell:=" + *name;
}

Result<std::string> resolve(const session::At& at) {
  // A pane id takes precedence over card and window. It must be "%" and at least one digit: "%12"
  // passes, "%" and "%1a" are refused before they reach tmux.
  if (!at.run) return target(at.card, at.window);
  const std::string& id = *at.run;
  bool pane = id.size() > 1 && id[0] == '%' &&
              std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!pane) return Err("not a pane id: " + id);
  return id;
}

Result<fs::path> write_conf() {
  auto root = paths::root();
  if (!root) return Err(root.error());
  std::error_code ec;
  fs::create_directories(*root, ec);
  if (ec) return Err(ec.message());
  fs::path file = *root / "tmux.conf";
  // The file may be sourced again into a running server. Unsetting terminal-features before
  // appending restores the default list, so the RGB entry does not pile up.
  std::string text = "set -g default-terminal \"" + terminal_name() +
                     "\"\n"
                     "set -gu terminal-features\n"
                     "set -ga terminal-features \",*:RGB\"\n"
                     "set -g mouse on\n"
                     "set -g history-limit 50000\n"
                     "set -g status off\n"
                     "set -s escape-time 0\n";
  auto written = write_whole(file, text);
  if (!written) return Err(written.error());
  return file;
}

Result<fs::path> conf() {
  auto written = write_conf();
  if (!written) return Err(written.error());
  const fs::path& file = *written;
  auto ran = tmux_on({"source-file", file.string()});
  if (!ran) return Err(ran.error());
  // With no server running there is nothing to reload, and the written file is still returned for
  // use.
  if (ran->code != 0 && !no_server(ran->err)) {
    return Err("tmux source-file exited " + std::to_string(ran->code) + "\n" + text::trim_ascii(ran->err));
  }
  return file;
}

// tmux prints one line per pane, so a session's lines are merged into one entry that is live if at
// least one pane is. "morvex-ab:1" and "morvex-ab:0" give a single entry with live true.
Result<std::vector<Held>> sessions_held() {
  auto ran = tmux_on({"list-panes", "-a", "-F", "#{session_name}:#{pane_dead}"});
  if (!ran) return Err(ran.error());
  std::vector<Held> out;
  if (ran->code != 0) {
    // A server that holds no session (it is just ending, or keeps running empty) has no current
    // target to list from: nothing is held either.
    if (no_server(ran->err) || text::trim_ascii(ran->err) == "no current target") return out;
    return Err(listing_error(ran->err));
  }
  std::istringstream lines(ran->out);
  for (std::string raw; std::getline(lines, raw);) {
    std::string line = text::trim_ascii(raw);
    // The dead flag is the last field, so the split is at the last colon.
    auto colon = line.rfind(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    bool live = line.substr(colon + 1) == "0";
    bool found = false;
    for (auto& h : out) {
      if (h.name == name) {
        h.live = h.live || live;
        found = true;
        break;
      }
    }
    if (!found) out.push_back({name, live});
  }
  return out;
}

Result<std::vector<std::string>> list_windows() {
  auto ran = tmux_on({"list-windows", "-t", "=morvex-actions", "-F", "#{window_name}"});
  if (!ran) return Err(ran.error());
  std::vector<std::string> names;
  // A nonzero exit, such as for a session that does not exist, counts as no windows; only a
  // failure to run tmux is an error.
  if (ran->code != 0) return names;
  std::istringstream lines(ran->out);
  for (std::string raw; std::getline(lines, raw);) {
    std::string name = text::trim_ascii(raw);
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

Result<Ok> kill_window(const session::At& at) {
  auto where = resolve(at);
  if (!where) return Err(where.error());
  // The process ids are read from the window's panes, so this must come before the window is
  // removed.
  kill_tree(*where);
  // The exit code is not looked at, so a window that is already gone counts as killed.
  auto ran = tmux_on({"kill-window", "-t", *where});
  if (!ran) return Err(ran.error());
  return Ok{};
}

// tmux takes an argument's final ";" as the end of a command. A backslash goes before it, so "a;"
// becomes "a\;"; a ";" elsewhere needs nothing.
std::string arg(std::string_view value) {
  std::string out(value);
  if (!out.empty() && out.back() == ';') out.insert(out.size() - 1, "\\");
  return out;
}

// One refused name fails the whole list, so no partial environment is handed on. Escaping covers
// the joined pair, as the value's end is the argument's end.
Result<std::vector<std::string>> env_args(const Pairs& env) {
  std::vector<std::string> out;
  for (const auto& [name, value] : env) {
    auto ok = paths::env_name(name);
    if (!ok) return Err(ok.error());
    out.push_back("-e");
    out.push_back(arg(name + "=" + value));
  }
  return out;
}

// The "#" is doubled for places where tmux expands formats in the folder. folder_args does not
// double it, since an option set without -F is stored as given.
std::string folder_arg(std::string_view folder) { return arg(double_hash(folder)); }

std::vector<std::string> path_args() {
  const char* path = std::getenv("PATH");
  return {"-e", arg(std::string("PATH=") + (path ? path : ""))};
}

// With remain-on-exit the pane outlives its program, so its dead flag and exit status can still be
// read. tmux fires pane-died, the hook arm_death sets, only when this option is on.
std::vector<std::string> keep_args(const std::string& target) {
  return {";", "set-window-option", "-t", target, "remain-on-exit", "on"};
}

std::vector<std::string> folder_args(const std::string& target, const std::string& folder) {
  return {";", "set-window-option", "-t", target, "@morvex_folder", arg(folder)};
}

Result<std::vector<std::string>> arm_death(const std::string& target, const std::string& project,
                                           const std::string& log, const std::string& window) {
  auto bin = paths::ensured({"bin"});
  if (!bin) return Err(bin.error());
  fs::path script = *bin / "morvex-died";
  auto written = write_whole(script, kDiedScript);
  if (!written) return Err(written.error());
  auto file = paths::event_log(project, log);
  if (!file) return Err(file.error());
  auto name = paths::name("window name", window);
  if (!name) return Err(name.error());
  // Single-quoted words keep any path intact through sh; the whole line is quoted again for
  // tmux's own parser, and "#" is doubled for the format expansion of run-shell.
  auto word = [](const std::string& s) { return agents::shquote(double_hash(s)); };
  // The formats stay outside the doubled words because tmux must fill them in when the pane dies,
  // not when the hook is set. A path holding "a#b" is written "a##b" and reaches the script as
  // "a#b" again.
  std::string line = "sh " + word(script.string()) + " " + word(file->string()) + " " + word(*name) +
                     " \"#{pane_id}\" \"#{pane_dead_status}\" \"#{pane_dead_signal}\"";
  return std::vector<std::string>{
      ";", "set-hook", "-w", "-t", target, "pane-died", "run-shell " + agents::shquote(line)};
}

// Both jobs run in the background as children of the server, so it gets a child-exit signal about
// one and three seconds later.
std::vector<std::string> reap_args() { return {";", "run-shell", "-b", "sleep 1", ";", "run-shell", "-b", "sleep 3"}; }

// The job polls once a second and ends when the pane's process is a zombie or its /proc entry is
// gone. Everything up to the last ") " is cut, since a command name may itself hold a parenthesis:
// "12 (a) b) Z 1" leaves "Z 1", whose first word is Z. The error redirect stands before the input
// one so that a failed open is silent too.
std::vector<std::string> watch_death_args(const std::string& target) {
  // A zombie still has its /proc entry: its state field (after the command's ")") tells it apart.
  // "##" is one "#" once run-shell has expanded the pane's pid; the job prints nothing, so no pane
  // shows its output.
  constexpr const char* kScript =
      "p=#{pane_pid}; while read -r s 2>/dev/null </proc/$p/stat; do s=${s####*\\) }; "
      "[ \"${s%% *}\" = Z ] && break; sleep 1; done";
  return {";", "run-shell", "-b", "-t", target, kScript};
}

void kill_tree(const std::string& target) {
  auto ran = tmux_on({"list-panes", "-t", target, "-F", "#{pane_pid}:#{pane_dead}"});
  if (!ran || ran->code != 0) return;
  std::vector<std::string> pids;
  std::istringstream lines(ran->out);
  for (std::string raw; std::getline(lines, raw);) {
    std::string line = text::trim_ascii(raw);
    auto colon = line.find(':');
    // A dead pane's process has ended and its number may belong to another by now, so only panes
    // flagged "0" are taken.
    if (colon == std::string::npos || line.substr(colon + 1) != "0") continue;
    std::string pid = line.substr(0, colon);
    // Descendants are gathered before the first signal: once a parent exits, its children are
    // handed to another process and can no longer be found from the pane.
    for (auto& d : procs::descendants(pid)) pids.push_back(d);
    pids.push_back(pid);
  }
  if (pids.empty()) return;
  procs::signal("-TERM", pids);
  // The processes get 200 ms to end by themselves before the same list is sent KILL; with no live
  // pane the early return skips this wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  procs::signal("-KILL", pids);
}

}  // namespace tmux
