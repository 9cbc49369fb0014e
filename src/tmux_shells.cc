// Shell tabs: the user's login shells, windows "<project id>-<tab>" of the session "morvex-shell".
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "session.h"
#include "text.h"
#include "tmux.h"

namespace tmux {

// Runs a project's login shells as windows of one shared tmux session and keeps no list of its
// own, so tmux's window names are the record. Listing, opening and closing each take the mutex,
// then read the windows through tabs_of, which also repairs duplicates and unnumbered names before
// the caller acts on the result. Opening goes through session::open_shell, which checks the
// folder, and on to tmux::open_shell. The mutex is not recursive: code that holds it must call
// tabs_of, since list_shells would lock again.
std::mutex SHELLS;

namespace {

constexpr const char* kShells = "morvex-shell";

std::string shell_program() {
  const char* shell = std::getenv("SHELL");
  return shell && *shell ? shell : "/bin/sh";
}

// "<digits>" or "+<digits>" within 32 bits.
std::optional<std::uint32_t> tab_number(std::string_view s) {
  // std::from_chars accepts no plus sign, so one is taken off here; a second one still fails.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The digits must fill the whole text: "2x" stops at the x and "4294967296" is out of range, and
  // both give nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// The session is missing when tmux cannot find it or no server runs.
bool missing_session(const Ran& ran) {
  std::string err = text::trim_ascii(ran.err);
  return err.find("can't find session") != std::string::npos || no_server(err);
}

}  // namespace

Result<std::vector<ShellWindow>> tabs_of(const std::string& project) {
  auto ran = tmux_on({"list-windows", "-t", "=" + std::string(kShells), "-F",
                      "#{window_id}\t#{pane_dead}\t#{window_name}\t#{@morvex_folder}\t#{pane_current_path}"});
  if (!ran) return Err(ran.error());
  std::vector<ShellWindow> kept;
  // Every non-zero exit reads as "no tabs", so a missing session is no error here; open_shell then
  // learns the cause from its own new-window.
  if (ran->code != 0) return kept;

  std::vector<std::string> close;
  std::optional<ShellWindow> legacy;
  std::istringstream lines(ran->out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    std::size_t from = 0;
    // Only the first four tabs split the line. The current path is whatever remains, so a tab
    // inside it does no harm.
    while (f.size() < 4) {
      auto tab = line.find('\t', from);
      if (tab == std::string::npos) break;
      f.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    if (f.size() < 4) continue;
    f.push_back(line.substr(from));
    // The folder stored on the window wins; the pane's current path stands in when none is stored.
    ShellWindow w{f[0], f[3].empty() ? f[4] : f[3], std::nullopt, false, f[1] == "1"};
    const std::string& name = f[2];
    if (name == project) {
      w.legacy = true;
      if (legacy)
        close.push_back(w.id);
      else
        legacy = w;
      continue;
    }
    // For project "ab", "ab-3" goes on to the number check, while "abc-3" fails because the
    // character after the prefix is not a dash.
    if (name.size() <= project.size() || name.compare(0, project.size(), project) != 0 || name[project.size()] != '-')
      continue;
    w.tab = tab_number(std::string_view(name).substr(project.size() + 1));
    if (!w.tab) continue;
    // Numbers are compared, not names, so "ab-1" and "ab-01" are duplicates; the first in tmux's
    // order stays.
    bool taken = std::any_of(kept.begin(), kept.end(), [&](const ShellWindow& k) { return k.tab == w.tab; });
    if (taken)
      close.push_back(w.id);
    else
      kept.push_back(w);
  }
  std::optional<std::string> rename;
  if (legacy) {
    bool one_taken = std::any_of(kept.begin(), kept.end(), [](const ShellWindow& k) { return *k.tab == 1; });
    std::uint32_t highest = 0;
    for (const auto& k : kept) highest = std::max(highest, *k.tab);
    // The unnumbered window becomes tab 1 if that is free, else it goes after the highest: with
    // tabs 1 and 4 taken it becomes 5.
    legacy->tab = one_taken ? highest + 1 : 1;
    rename = legacy->id;
    kept.push_back(*legacy);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const ShellWindow& a, const ShellWindow& b) { return *a.tab < *b.tab; });

  for (const auto& id : close) {
    kill_tree(id);
    // The exit status is not checked, so a duplicate that has already gone does not fail the call.
    auto gone = tmux_on({"kill-window", "-t", id});
    if (!gone) return Err(gone.error());
  }
  for (const auto& k : kept) {
    if (!rename || k.id != *rename) continue;
    // The window must carry its number in tmux too, because open_shell addresses a tab by name; a
    // failed rename therefore fails the call.
    auto ran2 = tmux_on({"rename-window", "-t", k.id, project + "-" + std::to_string(*k.tab)});
    if (!ran2) return Err(ran2.error());
    if (auto ok = expect("rename-window", *ran2); !ok) return Err(ok.error());
  }
  return kept;
}

Result<std::vector<session::Shell>> list_shells(const std::string& project) {
  std::lock_guard hold(SHELLS);
  auto tabs = tabs_of(project);
  if (!tabs) return Err(tabs.error());
  std::vector<session::Shell> out;
  for (const auto& w : *tabs) out.push_back({*w.tab, w.folder});
  return out;
}

Result<Ok> open_shell(const std::string& project, std::uint32_t tab, const std::string& cwd) {
  std::lock_guard hold(SHELLS);
  auto tgt = shell_target(project, tab);
  if (!tgt) return Err(tgt.error());
  auto name = session::shell_name(project, tab);
  if (!name) return Err(name.error());
  std::string shell = shell_program();
  auto tabs = tabs_of(project);
  if (!tabs) return Err(tabs.error());

  auto held = std::find_if(tabs->begin(), tabs->end(), [&](const ShellWindow& w) { return *w.tab == tab; });
  if (held != tabs->end()) {
    // A live tab keeps its shell and folder; cwd is not applied to it.
    if (!held->dead) return Ok{};
    // Without "-k", respawn-pane refuses a pane whose process still runs, so this cannot replace a
    // live shell.
    std::vector<std::string> args = {"respawn-pane", "-t", *tgt, "-c", folder_arg(cwd), arg(shell), "-l"};
    for (auto& a : folder_args(*tgt, cwd)) args.push_back(a);
    for (auto& a : reap_args()) args.push_back(a);
    auto ran = tmux_on(args);
    if (!ran) return Err(ran.error());
    if (auto ok = expect("respawn-pane", *ran); !ok) return Err(ok.error());
    return Ok{};
  }

  // Shared by new-window and new-session below, so a tab is set up the same way whichever creates
  // it.
  std::vector<std::string> tail = {arg(shell), "-l"};
  for (auto& a : keep_args(*tgt)) tail.push_back(a);
  for (auto& a : folder_args(*tgt, cwd)) tail.push_back(a);
  for (auto& a : reap_args()) tail.push_back(a);
  // "=" keeps tmux from taking a card's session "morvex-shell…" for the shared one.
  std::vector<std::string> args = {"new-window", "-d",  "-t", "=" + std::string(kShells) + ":",
                                   "-n",         *name, "-c", folder_arg(cwd)};
  args.insert(args.end(), tail.begin(), tail.end());
  auto ran = tmux_on(args);
  if (!ran) return Err(ran.error());
  if (ran->code == 0) return Ok{};
  // Only a missing session leads on to creating it; other failures are reported as they are.
  if (!missing_session(*ran))
    return Err("tmux new-window exited " + std::to_string(ran->code) + "\n" + text::trim_ascii(ran->err));

  // tmux reads the "-f" file only when it starts a server, so conf() also has a server that
  // already runs read it.
  auto conf_path = conf();
  if (!conf_path) return Err(conf_path.error());
  args = {"-f", conf_path->string(), "new-session", "-d", "-s", kShells, "-n", *name, "-c", folder_arg(cwd)};
  for (auto& a : path_args()) args.push_back(a);
  args.insert(args.end(), tail.begin(), tail.end());
  ran = tmux_on(args);
  if (!ran) return Err(ran.error());
  if (auto ok = expect("new-session", *ran); !ok) return Err(ok.error());
  return Ok{};
}

Result<Ok> close_shell(const std::string& project, std::uint32_t tab) {
  std::lock_guard hold(SHELLS);
  // Only the check of the name matters here; the window is closed by its id.
  auto name = session::shell_name(project, tab);
  if (!name) return Err(name.error());
  auto tabs = tabs_of(project);
  if (!tabs) return Err(tabs.error());
  for (const auto& w : *tabs) {
    if (*w.tab != tab) continue;
    kill_tree(w.id);
    auto ran = tmux_on({"kill-window", "-t", w.id});
    if (!ran) return Err(ran.error());
    if (auto ok = expect("kill-window", *ran); !ok) return Err(ok.error());
  }
  return Ok{};
}

}  // namespace tmux

namespace session {

namespace {

// Rust-style quoting of a text for a message: control characters, quotes and backslashes escaped.
std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  char hex[16];
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    switch (c) {
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\u{%x}", c);
      out += hex;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned char>(s[++i]));
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Finds the control characters that quoted_text escapes, but lets quotes and backslashes pass, as
// folder names may hold them.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

}  // namespace

Result<Ok> open_shell(const std::string& project, std::uint32_t tab, const std::string& cwd) {
  // Comes first because the next message shows the folder unquoted. A newline in a stored folder
  // would also split its line in tabs_of.
  if (has_control(cwd)) return Err("not a folder: " + quoted_text(cwd));
  std::error_code ec;
  // With the error code, a folder that cannot be examined counts as missing instead of throwing.
  if (cwd.empty() || !std::filesystem::is_directory(cwd, ec)) return Err(cwd + " is not there.");
  return tmux::open_shell(project, tab, cwd);
}

}  // namespace session
