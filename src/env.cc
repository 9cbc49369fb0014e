/*
 * Asks the login shell for its PATH, merges the answer with the inherited PATH and some fixed
 * folders, and sets the result in this process's environment. One lock covers a whole adoption and
 * its stored outcome, while the environment's own lock is taken only around reads and writes of
 * variables. Readers of the outcome first wait for the environment to settle, then take the
 * outcome's lock.
 */
#include "env.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "environment.h"
#include "procs.h"
#include "text.h"
#include "utf8.h"

namespace env {

namespace {

// Guards the stored outcome; held for a whole adoption so two run one after the other.
std::mutex& outcome_lock() {
  static std::mutex m;
  return m;
}

Adopted& stored() {
  // Never destroyed: the login shell's reader may still reach it while the process exits.
  static Adopted* a = new Adopted;
  return *a;
}

// Empty when the variable is unset or not valid UTF-8. Callers hold the environment's lock, as a
// setenv elsewhere could invalidate getenv's pointer before the copy is made.
std::string valid_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utf8::valid(v)) return {};
  return v;
}

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(sep, start);
    out.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Components of a path as Unix compares them: repeated "/" and inner "." do not count.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') out.emplace_back("/");
  bool first = true;
  for (auto& part : split(path, '/')) {
    if (part.empty()) continue;
    // A "." counts only at the start of a relative path: "/usr//./bin/" gives "/", "usr", "bin",
    // but "./bin" stays different from "bin".
    if (part == "." && !(first && path.front() != '/')) continue;
    first = false;
    out.push_back(part);
  }
  return out;
}

}  // namespace

std::string appended(std::string_view base, const std::vector<std::string>& folders) {
  // An empty base has no entries and an empty folder is no folder: an empty entry would put the
  // current folder on PATH.
  std::vector<std::string> entries;
  if (!base.empty()) entries = split(base, ':');
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    // A colon cannot be escaped in PATH, so one such folder voids the whole call, including
    // folders already added.
    if (folder.find(':') != std::string::npos) return std::string(base);
    auto want = components(folder);
    bool present = false;
    for (const auto& e : entries) present = present || components(e) == want;
    if (!present) entries.push_back(folder);
  }
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? ":" : "") + entries[i];
  return utf8::lossy(out);
}

FromShell from_shell(const std::string& shell, std::chrono::milliseconds limit) {
  std::string probe = "echo \"" + std::string(kMarker) + "$PATH\"";
  auto r = procs::run({.argv = {shell, "-l", "-i", "-c", probe}, .limit = limit, .own_session = true});
  if (!r) return {std::nullopt, Unanswered{shell, false}};
  if (r->timed_out) return {std::nullopt, Unanswered{shell, true}};
  std::string out = utf8::lossy(r->out);
  // Startup files may print text of their own first; the answer runs from the marker to the end of
  // that line.
  auto at = out.find(kMarker);
  if (at == std::string::npos) return {std::nullopt, Unanswered{shell, false}};
  std::string_view rest = std::string_view(out).substr(at + kMarker.size());
  rest = rest.substr(0, rest.find('\n'));
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  std::string path = text::trim_ascii(rest);
  if (path.empty()) return {std::nullopt, Unanswered{shell, false}};
  return {path, std::nullopt};
}

namespace {

// The adoption itself; the caller holds the outcome's lock.
Adopted adopt_locked() {
  // Copied under the lock, which is then released so the shell's slow start does not block other
  // users of the environment.
  std::string inherited, shell;
  {
    std::lock_guard env(environment::lock());
    inherited = valid_var("PATH");
    shell = valid_var("SHELL");
  }
  if (shell.empty()) shell = "$SHELL";
  FromShell answer = from_shell(shell);

  // The shell's order wins: "/a:/b" with inherited "/b:/c" gives "/a:/b:/c". Without an answer the
  // inherited PATH is kept.
  std::string merged = answer.path ? appended(*answer.path, split(inherited, ':')) : inherited;
  std::vector<std::string> fixed = {"/opt/homebrew/bin", "/usr/local/bin"};
  {
    std::lock_guard env(environment::lock());
    std::string home = valid_var("HOME");
    if (!home.empty()) {
      fixed.push_back(home + "/.local/bin");
      fixed.push_back(home + "/.claude/local");
    }
    merged = appended(merged, fixed);
    ::setenv("PATH", merged.c_str(), 1);
  }
  stored() = answer.unanswered;
  return answer.unanswered;
}

}  // namespace

Adopted adopt() {
  std::lock_guard lock(outcome_lock());
  return adopt_locked();
}

void holding(bool readopt, const std::function<void(const Adopted&)>& then) {
  // Wait before locking: a background adoption needs this lock to finish, so the reverse order
  // would deadlock. The callback runs under the lock and must not call adopt, adopted or holding.
  environment::await_settled();
  std::lock_guard lock(outcome_lock());
  if (readopt) adopt_locked();
  then(stored());
}

void adopt_in_background() {
  // Held on the caller's thread, before the new one starts, so nobody can find the environment
  // settled in between.
  environment::hold();
  std::thread([] {
    environment::settling_here();
    adopt();
    environment::release();
  }).detach();
}

Adopted adopted() {
  environment::await_settled();
  std::lock_guard lock(outcome_lock());
  return stored();
}

void to_json(nlohmann::ordered_json& j, const Unanswered& u) {
  j = nlohmann::ordered_json{{"shell", u.shell}, {"timedOut", u.timed_out}};
}

}  // namespace env
