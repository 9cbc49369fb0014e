/*
 * Starts programs, collects what they print, and finds and signals processes. `run` is the core:
 * it sets up pipes, spawns the program under the environment lock, serves output, input and exit
 * from one poll loop, then reaps the child and records its exit code or signal. The functions that
 * signal, test or list processes go through `run` too, using the `kill`, `pgrep` and `lsof` tools.
 */
#include "procs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <thread>

#include "environment.h"
#include "levers.h"
#include "paths.h"
#include "utf8.h"

extern char** environ;

namespace procs {

namespace {

/// A file descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  // Two owners would close the same number twice, and by then it may belong to another open file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile; a stray write end
  // would hold back end-of-file. The copies `run` makes on descriptors 0 to 2 do not carry the
  // flag.
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.fd = p[0];
  write_end.fd = p[1];
  return true;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Captured output of a helper tool, empty when it cannot run.
std::string tool_output(std::vector<std::string> argv) {
  auto r = run({.argv = std::move(argv)});
  return r ? r->out : std::string();
}

}  // namespace

// Copies the inherited entries except those named in `set`, in `drop` or by `levers::withheld`,
// then appends `set`, so each key set replaces its inherited value. A withheld key still passes
// when `set` names it. It walks `environ` without locking; `run` holds the environment lock around
// the call.
std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& set,
                                     const std::vector<std::string>& drop) {
  std::vector<std::string> env;
  auto keys = levers::withheld();
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view key = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == key; }) ||
                    std::find(drop.begin(), drop.end(), key) != drop.end() ||
                    std::find(keys.begin(), keys.end(), key) != keys.end();
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : set) env.push_back(k + "=" + v);
  return env;
}

namespace {

/// Cuts a pipe's bytes into lines for a line callback.
struct Lines {
  // Points at the caller's callback, which must outlive this object; an empty callback turns
  // buffering off.
  const std::function<void(std::string_view)>* call = nullptr;
  std::size_t longest = SIZE_MAX;
  std::string pending;

  void feed(std::string_view bytes) {
    if (!*call) return;
    pending.append(bytes);
    std::size_t from = 0;
    for (;;) {
      std::size_t nl = pending.find('\n', from);
      if (nl != std::string::npos && nl - from <= longest) {
        emit(std::string_view(pending).substr(from, nl - from));
        from = nl + 1;
      } else if (pending.size() - from > longest) {
        // A line without an end in sight goes out in pieces, cut where no character is split.
        std::size_t cut = longest;
        while (cut + 4 > longest && cut > 1 && (static_cast<unsigned char>(pending[from + cut]) & 0xc0) == 0x80) --cut;
        // With `longest` 4 and the bytes of "abcé", the fifth byte continues a character, so the
        // cut moves from 4 back to 3 and "abc" goes out; the "é" waits for the next round.
        emit(std::string_view(pending).substr(from, cut));
        from += cut;
      } else {
        break;
      }
    }
    // One erase for the whole feed moves the unfinished tail only once, however many lines went
    // out.
    pending.erase(0, from);
  }
  // Sends a last line that had no newline. Clearing `pending` makes a second call harmless, and
  // `run` does call it again after its loop.
  void finish() {
    if (*call && !pending.empty()) emit(pending);
    pending.clear();
  }
  void emit(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    (*call)(utf8::lossy(line));
  }
};

bool has_ended(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child unreaped, so the final `waitpid` still gets its status. With WNOHANG
  // the call also succeeds while the child runs, and then `si_pid` stays 0.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

// An error means the program was not started. After that, a time-out, exit code or signal is
// reported in the Output.
Result<Output> run(const Spawn& s) {
  if (s.argv.empty()) return Err("no program to start");
  const std::string& program = s.argv.front();
  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w) || (s.input && !make_pipe(in_r, in_w)))
    return Err(paths::sys_error(program, errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (s.stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, s.stdin_fd, 0);
  } else if (s.input) {
    posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
  } else {
    // The program then reads end-of-file at once instead of sharing this process's standard input.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  if (!s.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, s.dir.c_str());

  posix_spawnattr_t attr;
  // In its own session the program leads a process group whose id is its pid, so the kills of
  // `-pid` below reach its children too.
  clean_signals(attr, s.own_session ? POSIX_SPAWN_SETSID : 0);

  // `c_strings` needs strings it can point into, and they must stay alive until the spawn is done.
  std::vector<std::string> args = s.argv;
  auto argv = c_strings(args);
  pid_t pid = -1;
  int rc;
  environment::await_settled();
  {
    // posix_spawnp reads PATH from this process's environment.
    std::lock_guard lock(environment::lock());
    std::vector<std::string> env = environment(s.env);
    auto envp = c_strings(env);
    rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Err(paths::sys_error(program, rc));
  auto started = std::chrono::steady_clock::now();
  // These are the child's ends. While this process held a write end, reading the output would
  // never reach end-of-file.
  out_w.reset();
  err_w.reset();
  in_r.reset();
  if (s.started) s.started(pid);
  const bool watch_exit = s.linger || s.ended;
  Fd exit_fd;
  if (watch_exit) exit_fd.fd = exit_watch(pid);  // -1: the loop looks every 100 ms instead

  // A reader that went away must not end this process with SIGPIPE: the write fails instead.
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  // The input end is non-blocking because a large input could otherwise fill the pipe and block
  // here while the program itself waits for its output to be read.
  if (s.input) {
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    ::fcntl(in_w.fd, F_SETFL, ::fcntl(in_w.fd, F_GETFL) | O_NONBLOCK);
  }

  Output result;
  std::size_t written = 0;
  // Closing at once gives the program end-of-file for an empty input.
  if (s.input && s.input->empty()) in_w.reset();
  Lines out_lines{&s.out_line, s.longest_line.value_or(SIZE_MAX)},
      err_lines{&s.err_line, s.longest_line.value_or(SIZE_MAX)};
  bool ended = false;
  std::optional<std::chrono::steady_clock::time_point> linger_until;
  auto on_end = [&] {
    ended = true;
    // The descriptor stays readable after the exit, so leaving it open would wake every later
    // poll.
    exit_fd.reset();
    if (s.linger) linger_until = std::chrono::steady_clock::now() + *s.linger;
  };
  char buf[65536];
  // Runs until the pipes are closed, not until the program exits: output may still be in them, and
  // children may still write.
  while (out_r.fd >= 0 || err_r.fd >= 0 || in_w.fd >= 0) {
    if (watch_exit && !ended && has_ended(pid)) on_end();
    auto now = std::chrono::steady_clock::now();
    int wait_ms = -1;
    // Shortens the poll to the nearest deadline. Part milliseconds round up, so 12.7 ms left
    // becomes 13 and the poll does not wake just short of it; under 1 ms gives 0, and the loop
    // spins until the time comes.
    auto until = [&](std::chrono::steady_clock::time_point t) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
      int ms = static_cast<int>(std::max<long long>(left, 0) + (left > 0 ? 1 : 0));
      wait_ms = wait_ms < 0 ? ms : std::min(wait_ms, ms);
    };
    // Once the linger has begun, it replaces the time limit.
    if (linger_until) {
      if (now >= *linger_until) {
        // Children the program left behind still hold its pipes; nobody reads them any more.
        if (s.own_session) ::kill(-pid, SIGKILL);
        break;
      }
      until(*linger_until);
    } else if (s.limit) {
      if (now - started >= *s.limit) {
        result.timed_out = true;
        ::kill(s.own_session ? -pid : pid, SIGKILL);
        break;
      }
      until(started + *s.limit);
    }
    if (watch_exit && !ended && exit_fd.fd < 0) until(now + std::chrono::milliseconds(100));
    pollfd fds[4];
    nfds_t n = 0;
    Fd* owners[4];
    for (Fd* f : {&out_r, &err_r}) {
      if (f->fd >= 0) {
        owners[n] = f;
        fds[n++] = {f->fd, POLLIN, 0};
      }
    }
    if (in_w.fd >= 0) {
      owners[n] = &in_w;
      fds[n++] = {in_w.fd, POLLOUT, 0};
    }
    if (exit_fd.fd >= 0) {
      owners[n] = &exit_fd;
      fds[n++] = {exit_fd.fd, POLLIN, 0};
    }
    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    // A timeout or an interrupted poll goes round again, so the deadlines and the exit are looked
    // at afresh.
    if (ready <= 0) continue;
    for (nfds_t k = 0; k < n; ++k) {
      // Hang-ups and errors count as well as data: the read or write that follows finds them and
      // closes the pipe.
      if (!fds[k].revents) continue;
      Fd& f = *owners[k];
      if (&f == &exit_fd) {
        on_end();
        continue;
      }
      if (&f == &in_w) {
        ssize_t w = ::write(f.fd, s.input->data() + written, s.input->size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A program that stops reading its input only ends the writing; the run goes on. Closing
        // after the last byte gives it end-of-file.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == s.input->size()) f.reset();
        continue;
      }
      bool is_out = &f == &out_r;
      ssize_t r = ::read(f.fd, buf, sizeof buf);
      if (r > 0) {
        std::string_view got(buf, static_cast<std::size_t>(r));
        if (s.keep_output) {
          std::string& kept = is_out ? result.out : result.err;
          kept.append(got);
          // Trimmed in steps, so the copying stays proportional to what passes.
          if (s.keep_last && kept.size() > 2 * *s.keep_last) {
            // With `keep_last` 1000, text that reaches 2001 bytes is cut to its last 1000 and 1001
            // is added to the cut count.
            std::size_t drop = kept.size() - *s.keep_last;
            kept.erase(0, drop);
            (is_out ? result.out_cut : result.err_cut) += drop;
          }
        }
        (is_out ? out_lines : err_lines).feed(got);
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        f.reset();
        (is_out ? out_lines : err_lines).finish();
      }
    }
  }
  // Needed when the loop was left early, with a pipe open and part of a line pending.
  out_lines.finish();
  err_lines.finish();
  // The loop lets the text grow to twice the limit, so up to that much can be left: 1500 bytes
  // with `keep_last` 1000 lose 500 more here.
  if (s.keep_last) {
    for (auto [kept, cut] : {std::pair{&result.out, &result.out_cut}, std::pair{&result.err, &result.err_cut}}) {
      if (kept->size() <= *s.keep_last) continue;
      std::size_t drop = kept->size() - *s.keep_last;
      kept->erase(0, drop);
      *cut += drop;
    }
  }
  // The loop can break with input unsent; a program still reading would then never see
  // end-of-file, and the wait below would not return.
  in_w.reset();
  if (s.input) {
    // Drop a SIGPIPE raised by a failed write before unblocking it.
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }

  if (s.ended) {
    // Not reaped yet: the pid cannot have been handed to anyone else.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    s.ended();
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// The pointers lead into the strings of `v`, so they hold only while `v` lives unchanged. The
// closing null is what ends an argv or envp list.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Returns a descriptor that becomes readable when the process ends, for the caller to close, or -1
// when the system offers none.
int exit_watch(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

// Ignored signals and the signal mask pass through exec, so the child is given default actions and
// an empty mask. SIGKILL and SIGSTOP are left out because their action cannot be changed. It
// initialises `attr`, which the caller must destroy.
void clean_signals(posix_spawnattr_t& attr, short flags) {
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

void signal(const std::string& signal, const std::vector<std::string>& pids) {
  // The "--" ends the options, so the "-<group>" from `kill_group` is read as a target.
  std::vector<std::string> argv = {"kill", signal, "--"};
  argv.insert(argv.end(), pids.begin(), pids.end());
  (void)run({.argv = std::move(argv)});
}

void kill_group(std::uint32_t group) { signal("-KILL", {"-" + std::to_string(group)}); }

bool alive(const std::string& pid) {
  // "0" or a negative number would make `kill` address whole process groups.
  std::uint32_t n = 0;
  // The whole text must be a number: "12a" stops at the "a" and is refused, and an unsigned parse
  // takes no minus sign.
  auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), n);
  if (pid.empty() || ec != std::errc() || end != pid.data() + pid.size() || n == 0) return false;
  // Signal 0 sends nothing and only tests, so a process this user may not signal also counts as
  // not alive.
  auto r = run({.argv = {"kill", "-0", pid}});
  return r && r->signal == 0 && r->code == 0;
}

// Lists the deepest first and leaves out `pid` itself: if 10 started 11 and 11 started 12, asking
// for 10 gives 12, 11.
std::vector<std::string> descendants(const std::string& pid) {
  std::vector<std::string> out;
  for (const auto& child : words(tool_output({"pgrep", "-P", pid}))) {
    auto below = descendants(child);
    out.insert(out.end(), below.begin(), below.end());
    out.push_back(child);
  }
  return out;
}

std::vector<std::string> free_port(std::uint16_t port) {
  std::vector<std::string> pids;
  auto add = [&](const std::string& pid) {
    // A worker that shares the listening socket is listed by lsof as well; name it once.
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
  };
  for (const auto& pid : words(tool_output({"lsof", "-t", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN"}))) {
    // Collected before any signal is sent, because children whose parent has died get a new parent
    // and `pgrep -P` would no longer find them.
    for (const auto& d : descendants(pid)) add(d);
    add(pid);
  }
  // Nobody listens, or `lsof` gave nothing: `kill` is not run without a target.
  if (pids.empty()) return pids;
  signal("-TERM", pids);
  // Gives the processes a moment to end by themselves before those left are killed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  signal("-KILL", pids);
  return pids;
}

}  // namespace procs
