#include "setup.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <mutex>

#include "commands.h"
#include "events.h"
#include "paths.h"
#include "procs.h"
#include "utf8.h"

namespace setup {

namespace {

// After the shell ends, children it left behind may still hold its pipes; their output is not
// waited for longer than this (then their group is killed), so they cannot hold the answer.
constexpr auto kLinger = std::chrono::seconds(2);

// The shell runs the command behind a guard in its process group: standard input is a socket whose
// other end only this process holds. The guard moves it aside, gives the command the null device,
// and leaves one waiter reading it. A line written there at the end of the run lets the waiter go;
// an end of file without one means this process died (a SIGKILL included), and the waiter kills
// the whole group, so a set-up never runs on without the app. The command's own shell is named by
// its path: the variables given may set a PATH that has none.
constexpr const char* kGuard =
    "exec 3<&0 </dev/null\n"
    "(read line <&3 || kill -KILL 0) >/dev/null 2>&1 &\n"
    "exec 3<&-\n"
    "exec /bin/sh -c \"$1\"\n";

/// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The kept text of a stream, without the pieces of a character the cut split, and the cut note.
std::string kept_text(std::string bytes, std::uint64_t cut) {
  if (cut == 0) return utf8::lossy(bytes);
  std::size_t lead = 0;
  while (lead < 3 && lead < bytes.size() && (static_cast<unsigned char>(bytes[lead]) & 0xc0) == 0x80) ++lead;
  bytes.erase(0, lead);
  return utf8::lossy(bytes) + cut_text(cut + lead);
}

/// Runs still going: streamed ones by their id, the others by a serial number, each with the
/// process group of its shell. An entry goes before its shell is reaped, so a kill never reaches a
/// group whose number was handed out again.
struct Runs {
  std::mutex lock;
  std::map<std::string, int> streams;
  std::map<std::uint64_t, int> plain;
  std::uint64_t next = 0;
};

Runs& runs() {
  // Never destroyed: a worker streaming a command may still reach it while the process exits.
  static Runs* r = new Runs;
  return *r;
}

// Starts the shell with the hooks that register and drop it; answers the command result.
Result<git::Ran> run_shell(const std::string& cwd, const std::string& command, const Env& env,
                           std::chrono::seconds limit, procs::Spawn spawn) {
  for (const auto& [name, value] : env) {
    if (auto ok = paths::env_name(name); !ok) return Err(ok.error());
  }
  std::error_code ec;
  if (cwd.empty() || !std::filesystem::is_directory(cwd, ec)) return Err(spawn_failed(cwd, ""));
  int guard[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, guard) != 0)
    return Err(spawn_failed(cwd, paths::sys_error("sh", errno)));
  Fd guard_read{guard[0]}, guard_write{guard[1]};
  spawn.argv = {"sh", "-c", kGuard, "sh", command};
  spawn.stdin_fd = guard_read.fd;
  auto started = std::move(spawn.started);
  spawn.started = [&](int pid) {
    ::close(guard_read.fd);
    guard_read.fd = -1;
    if (started) started(pid);
  };
  spawn.dir = cwd;
  spawn.env.assign(env.begin(), env.end());
  spawn.limit = limit;
  // A session of its own: a prompt on /dev/tty fails at once instead of waiting for the limit.
  spawn.own_session = true;
  spawn.linger = kLinger;
  spawn.keep_last = kKept;
  spawn.longest_line = kLongestLine;
  auto ran = procs::run(spawn);
  // The run is over: the guard's waiter goes without touching what the command left running.
  // A socket, so a waiter already gone fails the send instead of raising SIGPIPE here.
  (void)::send(guard_write.fd, "\n", 1, MSG_NOSIGNAL);
  if (!ran) return Err(spawn_failed(cwd, ran.error()));
  git::Ran out{ran->signal != 0 ? 1 : ran->code, kept_text(std::move(ran->out), ran->out_cut),
               kept_text(std::move(ran->err), ran->err_cut)};
  if (ran->timed_out) {
    out.code = 124;
    out.stderr_text += limit_text(limit);
  }
  return out;
}

}  // namespace

std::string limit_text(std::chrono::seconds limit) {
  long long n = limit.count();
  std::string span = n % 60 == 0 ? std::to_string(n / 60) + (n == 60 ? " minute" : " minutes")
                                 : std::to_string(n) + (n == 1 ? " second" : " seconds");
  return "\nmorvex: still running after " + span + ", so it was killed.\n";
}

std::string cut_text(std::uint64_t cut) {
  return "\nmorvex: only the last 2 MiB of this output are kept above; the " + std::to_string(cut) +
         " bytes before them were cut.\n";
}

std::string spawn_failed(const std::string& cwd, const std::string& error) {
  std::error_code ec;
  if (!cwd.empty() && std::filesystem::is_directory(cwd, ec)) return error;
  return "the worktree at " + cwd + " is gone";
}

Result<git::Ran> run_setup(const std::string& cwd, const std::string& command, const Env& env,
                           std::chrono::seconds limit) {
  std::uint64_t key = 0;
  procs::Spawn spawn;
  spawn.started = [&](int pid) {
    std::lock_guard hold(runs().lock);
    key = ++runs().next;
    runs().plain[key] = pid;
  };
  spawn.ended = [&] {
    std::lock_guard hold(runs().lock);
    runs().plain.erase(key);
  };
  return run_shell(cwd, command, env, limit, std::move(spawn));
}

Result<git::Ran> run_streamed(const std::string& id, const std::string& cwd, const std::string& command, const Env& env,
                              std::chrono::seconds limit) {
  if (!events::id_ok(id)) return Err("not a run id: " + id);
  std::string event = "line:" + id;
  auto line = [event](std::string_view text) { events::emit(event, events::json(std::string(text))); };
  int group = 0;
  procs::Spawn spawn;
  spawn.out_line = line;
  spawn.err_line = line;
  spawn.started = [&](int pid) {
    group = pid;
    std::lock_guard hold(runs().lock);
    runs().streams[id] = pid;
  };
  spawn.ended = [&] {
    std::lock_guard hold(runs().lock);
    // A later run of the same id may have taken the entry over: leave that one.
    auto it = runs().streams.find(id);
    if (it != runs().streams.end() && it->second == group) runs().streams.erase(it);
  };
  return run_shell(cwd, command, env, limit, std::move(spawn));
}

void stop_streamed(const std::string& id) {
  std::lock_guard hold(runs().lock);
  auto it = runs().streams.find(id);
  if (it == runs().streams.end()) return;
  ::kill(-it->second, SIGKILL);
  runs().streams.erase(it);
}

std::size_t running_count() {
  std::lock_guard hold(runs().lock);
  return runs().streams.size() + runs().plain.size();
}

void reap() {
  std::lock_guard hold(runs().lock);
  for (const auto& [id, group] : runs().streams) ::kill(-group, SIGKILL);
  for (const auto& [key, group] : runs().plain) ::kill(-group, SIGKILL);
  runs().streams.clear();
  runs().plain.clear();
}

}  // namespace setup
