// Action windows of the shared session "morvex-actions", and the addressing of windows and panes.
#include <filesystem>
#include <sstream>

#include "session.h"
#include "text.h"
#include "tmux.h"

namespace tmux {

namespace {

// Names the one session that action windows share; open_window() creates it on first need, so no
// caller has to set it up.
constexpr const char* kActions = "morvex-actions";

// Picks out the failure that new-session can cure: the shared session, or the whole server, is not
// there yet. Other failures go back to the caller as text.
bool missing_session(const Ran& ran) {
  std::string err = text::trim_ascii(ran.err);
  return err.find("can't find session") != std::string::npos || no_server(err);
}

// Shows stderr, or stdout when stderr is blank after trimming, so the message carries whatever
// tmux printed.
std::string failed(const std::string& command, const Ran& ran) {
  std::string detail = text::trim_ascii(ran.err);
  if (detail.empty()) detail = text::trim_ascii(ran.out);
  return "Running " + command + " failed:\n" + detail;
}

}  // namespace

// Replaces a window: the old one goes first, then new-window is tried in the shared session, and
// new-session follows if that session is missing. An Err means an argument was refused or a tmux
// call could not be made; a nonzero exit comes back as text in the optional. An empty optional
// means the window is open.
Result<std::optional<std::string>> open_window(const std::string& window, const std::string& cwd, const Pairs& env,
                                               const std::string& command) {
  auto tgt = target(std::nullopt, window);
  if (!tgt) return Err(tgt.error());
  auto envs = env_args(env);
  if (!envs) return Err(envs.error());

  // The earlier run has to go before the new window takes its name, since two windows of one name
  // would make the target ambiguous. kill-window exits nonzero when there is no such window, so
  // its exit code is not looked at.
  kill_tree(*tgt);
  auto gone = tmux_on({"kill-window", "-t", *tgt});
  if (!gone) return Err(gone.error());

  // sh runs the line whatever the user's login shell is; it ends up as the pane's own arguments.
  std::vector<std::string> tail = *envs;
  // The environment options stand before sh because tmux reads options first and then the command.
  // The same tail serves new-window and new-session below.
  tail.insert(tail.end(), {"sh", "-c", arg(command)});
  for (auto& a : keep_args(*tgt)) tail.push_back(a);
  for (auto& a : reap_args()) tail.push_back(a);

  // "=" keeps tmux from taking a card's session "morvex-actions-…" for the shared one.
  std::vector<std::string> args = {"new-window", "-d",   "-t", "=" + std::string(kActions) + ":",
                                   "-n",         window, "-c", folder_arg(cwd)};
  args.insert(args.end(), tail.begin(), tail.end());
  auto ran = tmux_on(args);
  if (!ran) return Err(ran.error());
  if (ran->code == 0) return std::optional<std::string>();
  if (!missing_session(*ran)) return std::optional<std::string>(failed(command, *ran));

  auto conf_path = conf();
  if (!conf_path) return Err(conf_path.error());
  // tmux reads -f when this call starts the server; a server that already runs keeps its
  // configuration. The window is made as the session's first, so no new-window has to follow.
  args = {"-f", conf_path->string(), "new-session", "-d", "-s", kActions, "-n", window, "-c", folder_arg(cwd)};
  for (auto& a : path_args()) args.push_back(a);
  args.insert(args.end(), tail.begin(), tail.end());
  ran = tmux_on(args);
  if (!ran) return Err(ran.error());
  if (ran->code == 0) return std::optional<std::string>();
  return std::optional<std::string>(failed(command, *ran));
}

// Arms the death hook and reads the pane's present state. An empty optional means that tmux exited
// nonzero or printed no pane id.
Result<std::optional<session::Run>> watch_window(const std::string& window, const std::string& project,
                                                 const std::string& log) {
  auto tgt = target(std::nullopt, window);
  if (!tgt) return Err(tgt.error());
  auto death = arm_death(*tgt, project, log, window);
  if (!death) return Err(death.error());
  // One invocation: a death before the read shows in the answer, one after it reaches the hook. The watch
  // job makes sure a pane exit tmux lost is still reaped, so the hook runs.
  std::vector<std::string> args = {"list-panes", "-t", *tgt, "-F", "#{pane_id}:#{pane_dead}:#{pane_dead_status}"};
  args.insert(args.end(), death->begin(), death->end());
  for (auto& a : watch_death_args(*tgt)) args.push_back(a);
  auto ran = tmux_on(args);
  if (!ran) return Err(ran.error());
  if (ran->code != 0) return std::optional<session::Run>();
  std::string line = text::trim_ascii(ran->out);
  // A window can hold several panes; the first line alone is used.
  line = line.substr(0, line.find('\n'));
  std::vector<std::string> parts;
  std::istringstream in(line);
  // "%3:1:0" splits into "%3", "1" and "0". A live pane prints "%3:0:", and getline yields no
  // empty last part, so two parts are normal and the status stays empty.
  for (std::string p; std::getline(in, p, ':');) parts.push_back(p);
  if (parts.empty() || parts[0].empty()) return std::optional<session::Run>();
  session::Run run{parts[0], parts.size() > 1 && parts[1] == "1", parts.size() > 2 ? parts[2] : ""};
  return std::optional<session::Run>(run);
}

Result<bool> has_window(const std::optional<std::string>& card, const std::optional<std::string>& window) {
  auto tgt = target(card, window);
  if (!tgt) return Err(tgt.error());
  auto ran = tmux_on({"list-windows", "-t", *tgt});
  if (!ran) return Err(ran.error());
  // A nonzero exit counts as no window; an Err is left for a bad target or a tmux call that could
  // not be made.
  return ran->code == 0;
}

Result<std::string> capture(const session::At& at) {
  auto tgt = resolve(at);
  if (!tgt) return Err(tgt.error());
  // "-S -" starts at the oldest line of the history instead of the visible screen, and -p prints
  // to stdout instead of filling a paste buffer.
  auto ran = tmux_on({"capture-pane", "-p", "-S", "-", "-t", *tgt});
  if (!ran) return Err(ran.error());
  return ran->out;
}

Result<bool> is_dead(const std::string& pane) {
  auto tgt = resolve(session::At{.run = pane});
  if (!tgt) return Err(tgt.error());
  auto ran = tmux_on({"list-panes", "-t", *tgt, "-F", "#{pane_dead}"});
  if (!ran) return Err(ran.error());
  // A nonzero exit also answers false, so false does not prove that the pane still runs.
  return ran->code == 0 && text::trim_ascii(ran->out) == "1";
}

}  // namespace tmux

namespace session {

Result<std::optional<std::string>> open_window(const std::string& window, const std::string& cwd,
                                               const std::map<std::string, std::string>& env,
                                               const std::string& command) {
  std::error_code ec;
  // This check comes before the tmux side removes the old window, so a missing folder leaves that
  // window alone. With the error_code overload a path that cannot be examined counts as missing
  // instead of throwing.
  if (cwd.empty() || !std::filesystem::is_directory(cwd, ec))
    return std::optional<std::string>("Running " + command + " failed:\n" + cwd + " is not there.");
  return tmux::open_window(window, cwd, tmux::Pairs(env.begin(), env.end()), command);
}

}  // namespace session
