// Card agent sessions: one tmux session "morvex-<card id>" per card, running the agent's command.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "paths.h"
#include "session.h"
#include "text.h"
#include "tmux.h"

namespace tmux {

namespace {

constexpr const char* kHalfStarted =
    "The agent started, but tmux could not finish setting up its session. If the agent dies, the card may not say "
    "so.\n";

// API keys must not stand in any command line, and tmux copies only a few of its client's
// variables into a new session. They go into a private file instead, which the pane's shell
// reads and removes before it runs the agent.
struct Secrets {
  fs::path file;
  ~Secrets() { drop(); }
  void drop() {
    if (!file.empty()) ::unlink(file.c_str());
    file.clear();
  }
};

Result<fs::path> write_secrets(const std::string& session, const Pairs& secrets) {
  auto dir = paths::ensured({"keys"});
  if (!dir) return Err(dir.error());
  ::chmod(dir->c_str(), 0700);
  std::string name = (*dir / (session + "-XXXXXX")).string();
  int fd = ::mkstemp(name.data());  // mode 0600
  if (fd < 0) return Err(paths::sys_error(*dir, errno));
  ::close(fd);
  std::string text;
  for (const auto& [k, v] : secrets) text += "export " + k + "=" + agents::shquote(v) + "\n";
  if (auto written = session::append(name, text); !written) {
    ::unlink(name.c_str());
    return Err(written.error());
  }
  return fs::path(name);
}

Result<Ok> expect_step(std::string_view what, const std::vector<std::string>& args,
                       const std::optional<std::string>& input = std::nullopt) {
  auto ran = tmux_on(args, std::nullopt, input);
  if (!ran) return Err(ran.error());
  auto ok = expect(what, *ran);
  if (!ok) return Err(ok.error());
  return Ok{};
}

}  // namespace

Result<std::optional<std::string>> start_agent(const StartRequest& req) {
  auto name = session(req.task);
  if (!name) return Err(name.error());
  auto tgt = target(req.task, std::nullopt);
  if (!tgt) return Err(tgt.error());
  // The running server reads the configuration in the client that makes the session: one client fewer per start.
  auto conf_path = write_conf();
  if (!conf_path) return Err(conf_path.error());

  // Listed first, unless the caller just found none live: a live one refuses before the log says anything.
  if (!req.no_session) {
    auto held = sessions_held();
    if (!held) return Err(held.error());
    for (const auto& h : *held) {
      if (h.name != *name) continue;
      if (h.live) return Err("duplicate session: " + *name);
      auto ended = kill_session(req.task);  // only dead panes left: end it and start afresh
      if (!ended) return Err(ended.error());
    }
  }

  auto log = paths::event_log(req.project, req.task);
  if (!log) return Err(log.error());
  agents::Card card{req.model, req.resume, req.prompt_file, req.cwd, req.others, req.env, req.prepared};
  auto launch = agents::line(req.agent, card);
  if (!launch) return Err(launch.error());
  auto agent = agents::get(req.agent);
  if (!agent) return Err(agent.error());

  // Which pairs carry a key: the agent's API variables that got a value and that none of the
  // builder's own pairs overrides (tmux lets the last "-e" of a name win; the file must not undo that).
  // A caller's pair for such a variable is dropped: it would put the key on the client's command line.
  std::set<std::string> later;
  std::size_t nbilling = (*agent)->billing.size();
  for (std::size_t i = nbilling; i < launch->pairs.size(); ++i) later.insert(launch->pairs[i].first);
  later.insert("PATH");
  Pairs secret;
  std::set<std::string> secret_origin;  // the agent's own names of the keys passed (one may travel renamed)
  std::vector<std::string> args = {
      "-f", conf_path->string(), "source-file", arg(conf_path->string()), ";", "new-session", "-d", "-s", *name,
      "-c", folder_arg(req.cwd)};
  for (std::size_t i = 0; i < launch->pairs.size(); ++i) {
    const auto& [k, v] = launch->pairs[i];
    if (i < nbilling && !v.empty() && !later.count(k)) {
      secret.emplace_back(k, v);
      secret_origin.insert(std::string((*agent)->billing[i]));
      continue;
    }
    args.push_back("-e");
    args.push_back(arg(k + "=" + v));
  }
  for (auto& a : path_args()) args.push_back(a);
  Pairs env;
  for (const auto& pair : req.env) {
    bool billed = secret_origin.count(pair.first) ||
                  std::any_of(secret.begin(), secret.end(), [&](const auto& s) { return s.first == pair.first; });
    if (!billed) env.push_back(pair);
  }
  auto envs = env_args(env);
  if (!envs) return Err(envs.error());
  args.insert(args.end(), envs->begin(), envs->end());

  auto death = arm_death(*tgt, req.project, req.task, "agent");
  if (!death) return Err(death.error());

  Secrets keys;
  std::string line = launch->command;
  if (!secret.empty()) {
    auto file = write_secrets(*name, secret);
    if (!file) return Err(file.error());
    keys.file = *file;
    std::string q = agents::shquote(file->string());
    line = ". " + q + " || exit 1; rm -f " + q + "; " + line;
  }
  // sh runs the line whatever the user's login shell is (fish, nu, …).
  args.insert(args.end(), {"sh", "-c", arg(line)});
  for (auto& a : keep_args(*tgt)) args.push_back(a);
  args.insert(args.end(), death->begin(), death->end());
  for (auto& a : watch_death_args(*tgt)) args.push_back(a);
  for (auto& a : reap_args()) args.push_back(a);

  auto start = session::started(*log, req.resume && !req.resume->empty());
  if (!start) return Err(start.error());

  std::optional<std::string> client_path;
  for (const auto& [k, v] : req.env) {
    if (k == "PATH") client_path = v;
  }
  auto ran = tmux_on(args, client_path);
  std::string error;
  if (ran) {
    auto ok = expect("new-session", *ran);
    if (ok) {
      keys.file.clear();  // the pane's shell removes it once read
      return std::optional<std::string>{};
    }
    error = ok.error();
  } else {
    error = ran.error();
  }
  if (error.find("duplicate session") != std::string::npos) {
    auto refused = start->refused(error);
    if (!req.no_session) return Err(refused);
    // One came since the caller looked, or one with dead panes only is there: this start is cancelled in the log and
    // made again with the listing, which ends a dead one before its own line.
    StartRequest again = req;
    again.no_session = false;
    return start_agent(again);
  }
  auto again = sessions_held();
  if (!again) return Err(start->refused(error + "\n" + again.error()));
  for (const auto& h : *again) {
    if (h.name == *name) {
      keys.file.clear();
      return std::optional<std::string>{kHalfStarted + error};
    }
  }
  return Err(start->refused(error));
}

Result<bool> has_session(std::string_view card) {
  auto name = session(card);
  if (!name) return Err(name.error());
  auto held = sessions_held();
  if (!held) return Err(held.error());
  for (const auto& h : *held) {
    if (h.name == *name) return h.live;
  }
  return false;
}

Result<Ok> kill_session(std::string_view card) {
  auto name = session(card);
  if (!name) return Err(name.error());
  auto ran = tmux_on({"kill-session", "-t", "=" + *name});
  if (!ran) return Err(ran.error());
  if (ran->code == 0 || ran->err.find("can't find session") != std::string::npos || no_server(ran->err)) return Ok{};
  return Err(text::trim_ascii(ran->err));
}

std::string without_paste_markers(std::string_view text) {
  static constexpr std::string_view kStart = "\x1b[200~", kEnd = "\x1b[201~";
  // Each byte is checked against the output so far, so a marker spliced around another one goes too.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '~' && (out.ends_with(kStart) || out.ends_with(kEnd))) out.resize(out.size() - kStart.size());
  }
  return out;
}

Result<Ok> send_text(std::string_view card, const std::string& text, const std::optional<std::string>& lead) {
  auto name = session(card);
  if (!name) return Err(name.error());
  auto tgt = target(std::string(card), std::nullopt);
  if (!tgt) return Err(tgt.error());
  if (auto ok = expect_step("copy-mode", {"copy-mode", "-q", "-t", *tgt}); !ok) return ok;
  if (lead) {
    if (auto ok = expect_step("send-keys", {"send-keys", "-t", *tgt, "-l", "--", arg(without_paste_markers(*lead))});
        !ok)
      return ok;
  }
  // The command line would cap the text at about 16 KB ("command too long"); standard input has no cap.
  if (auto ok = expect_step("load-buffer", {"load-buffer", "-b", *name, "-"}, without_paste_markers(text)); !ok)
    return ok;
  if (auto ok = expect_step("paste-buffer", {"paste-buffer", "-d", "-p", "-b", *name, "-t", *tgt}); !ok) return ok;
  // Let the program take the paste in before Enter, or it may read Enter as part of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return expect_step("send-keys", {"send-keys", "-t", *tgt, "Enter"});
}

Result<Ok> interrupt(std::string_view card, unsigned style) {
  auto tgt = target(std::string(card), std::nullopt);
  if (!tgt) return Err(tgt.error());
  if (auto ok = expect_step("copy-mode", {"copy-mode", "-q", "-t", *tgt}); !ok) return ok;
  std::vector<std::string> clear = {"send-keys", "-t", *tgt};
  for (int i = 0; i < 8; ++i) clear.push_back("C-u");
  std::vector<std::string> escape = {"send-keys", "-t", *tgt, "Escape"};
  std::vector<std::vector<std::string>> groups;
  if (style == 0)
    groups = {escape, clear};
  else if (style == 1)
    groups = {clear, {"send-keys", "-t", *tgt, "C-c"}};
  else
    groups = {escape, escape, clear};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(120));
    if (auto ok = expect_step("send-keys", groups[i]); !ok) return ok;
  }
  return Ok{};
}

}  // namespace tmux
