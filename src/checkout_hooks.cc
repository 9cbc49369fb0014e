/*
 * Finds the folder git takes a checkout's hooks from and returns the hooks in it as JSON, with
 * their contents in Base64. `folder_of` asks git itself: a set `core.hooksPath` wins, otherwise it
 * is `hooks` in the common git directory. `read` then looks in that folder for each known hook
 * name, so other files there do not show up. The `checkout_hooks` command is a thin wrapper around
 * `read`.
 */
#include "checkout_hooks.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "base64.h"
#include "commands.h"
#include "files.h"
#include "procs.h"

namespace checkout_hooks {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The order here is the order of the hooks in the reply. The size is written out and has to grow
// with each added name.
constexpr std::array<std::string_view, 28> kHooks = {
    "applypatch-msg",     "pre-applypatch",     "post-applypatch",       "pre-commit",       "pre-merge-commit",
    "prepare-commit-msg", "commit-msg",         "post-commit",           "pre-rebase",       "post-checkout",
    "post-merge",         "pre-push",           "pre-receive",           "update",           "proc-receive",
    "post-receive",       "post-update",        "reference-transaction", "push-to-checkout", "pre-auto-gc",
    "post-rewrite",       "sendemail-validate", "fsmonitor-watchman",    "p4-changelist",    "p4-prepare-changelist",
    "p4-post-changelist", "p4-pre-submit",      "post-index-change"};

// The checkout's own answer, read before any setting of the app's: these reads start no program, and a pinned
// core.hooksPath on the app's runner would hide the one the person set.
Result<procs::Output> ask(const fs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Git must not stop to ask for credentials, since nobody would answer, nor take optional locks
  // that could get in the way of other git commands in the checkout. The time limit ends a call
  // that hangs.
  return procs::run({.argv = std::move(argv),
                     .env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}},
                     .limit = std::chrono::seconds(30),
                     .own_session = true});
}

// Only line ends at the end are removed; spaces stay, because they can belong to a path.
std::string line_of(std::string out) {
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

Result<fs::path> folder_of(const fs::path& dir) {
  auto set = ask(dir, {"config", "--get", "core.hooksPath"});
  if (!set) return Err("git: " + set.error());
  // `git config --get` exits with a non-zero code when the key is not set, so that case falls
  // through to the default folder and is not an error.
  std::string value = set->code == 0 ? line_of(set->out) : "";
  if (value.empty()) {
    // The common directory is asked for because linked worktrees share the hooks of the main
    // repository. With /src/app/.git the result is /src/app/.git/hooks.
    auto common = ask(dir, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
    if (!common) return Err("git: " + common.error());
    std::string at = line_of(common->out);
    if (common->code != 0 || at.empty() || at.front() != '/') return Err("git: " + line_of(common->err));
    return (fs::path(at) / "hooks").lexically_normal();
  }
  // `--get` returns the value as it was written, so the home folder has to be filled in here. With
  // HOME=/home/me, "~/hooks" loses its first two characters and becomes /home/me/hooks; for a lone
  // "~" the `min` keeps `substr` within the text.
  if (value == "~" || value.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    return (fs::path(home ? home : "") / value.substr(std::min<std::size_t>(2, value.size()))).lexically_normal();
  }
  if (value.front() == '/') return fs::path(value).lexically_normal();
  // git runs hooks at the top of the working tree, where a relative folder is read.
  auto top = ask(dir, {"rev-parse", "--show-toplevel"});
  if (!top) return Err("git: " + top.error());
  std::string at = line_of(top->out);
  if (top->code != 0 || at.empty()) return Err("git: " + line_of(top->err));
  return (fs::path(at) / value).lexically_normal();
}

}  // namespace

bool hook_name(std::string_view name) { return std::find(kHooks.begin(), kHooks.end(), name) != kHooks.end(); }

Result<json> read(const fs::path& dir) {
  auto folder = folder_of(dir);
  if (!folder) return Err(folder.error());
  json hooks = json::array();
  for (auto name : kHooks) {
    fs::path path = *folder / std::string(name);
    struct stat st;
    // `stat` follows symbolic links, so a linked hook counts if its target is a regular file. A
    // missing hook or a missing folder is skipped, which can leave the list empty but gives no
    // error.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto bytes = files::read(path);
    if (!bytes) return Err(bytes.error());
    // A read can succeed and still hold nothing; such a hook is left out, while a failed read ends
    // the whole call.
    if (!*bytes) continue;
    // Base64 is needed because a hook may contain bytes that are not valid UTF-8 and could not
    // stand in a JSON string. `executable` reflects the owner's bit alone.
    hooks.push_back(
        {{"name", std::string(name)}, {"executable", (st.st_mode & S_IXUSR) != 0}, {"data", base64::encode(**bytes)}});
  }
  return json{{"folder", folder->string()}, {"hooks", std::move(hooks)}};
}

void register_commands(commands::Table& t) {
  // It runs on a worker because it waits for git, up to two calls in a row.
  t.add("checkout_hooks", commands::Runs::worker, [](commands::Args& a) -> commands::Reply {
    auto dir = a.text("dir");
    if (!a) return a.error();
    auto got = read(dir);
    if (!got) return Err(got.error());
    return std::move(*got);
  });
}

}  // namespace checkout_hooks
