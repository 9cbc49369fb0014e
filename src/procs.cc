#include "procs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>
#include <thread>

#include "commands.h"
#include "paths.h"

extern char** environ;

namespace procs {

namespace {

/// A file descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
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
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.fd = p[0];
  write_end.fd = p[1];
  return true;
}

// This process's environment without the spawn's unset names, with its variables set over it.
std::vector<std::string> child_env(const Spawn& s) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view key = entry.substr(0, entry.find('='));
    bool replaced = std::any_of(s.env.begin(), s.env.end(), [&](const auto& kv) { return kv.first == key; }) ||
                    std::find(s.unset.begin(), s.unset.end(), key) != s.unset.end();
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : s.env) env.push_back(k + "=" + v);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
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

std::mutex& env_lock() {
  static std::mutex m;
  return m;
}

Result<Output> run(const Spawn& s) {
  if (s.argv.empty()) return Err("no program to start");
  const std::string& program = s.argv.front();
  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w) || (s.input && !make_pipe(in_r, in_w)))
    return Err(paths::sys_error(program, errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (s.input) {
    posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  if (!s.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, s.dir.c_str());

  // The child starts with default signal handling and nothing blocked, whatever this process uses.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (s.own_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> args = s.argv;
  auto argv = c_strings(args);
  pid_t pid = -1;
  int rc;
  {
    // posix_spawnp reads PATH from this process's environment.
    std::lock_guard lock(env_lock());
    std::vector<std::string> env = child_env(s);
    auto envp = c_strings(env);
    rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Err(paths::sys_error(program, rc));
  auto started = std::chrono::steady_clock::now();
  out_w.reset();
  err_w.reset();
  in_r.reset();

  // A reader that went away must not end this process with SIGPIPE: the write fails instead.
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  if (s.input) {
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    ::fcntl(in_w.fd, F_SETFL, ::fcntl(in_w.fd, F_GETFL) | O_NONBLOCK);
  }

  Output result;
  std::size_t written = 0;
  if (s.input && s.input->empty()) in_w.reset();
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0 || in_w.fd >= 0) {
    int wait_ms = -1;
    if (s.limit) {
      auto left = *s.limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started);
      if (left.count() <= 0) {
        result.timed_out = true;
        ::kill(s.own_session ? -pid : pid, SIGKILL);
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    pollfd fds[3];
    nfds_t n = 0;
    Fd* owners[3];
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
    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (nfds_t k = 0; k < n; ++k) {
      if (!fds[k].revents) continue;
      Fd& f = *owners[k];
      if (&f == &in_w) {
        ssize_t w = ::write(f.fd, s.input->data() + written, s.input->size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == s.input->size()) f.reset();
        continue;
      }
      ssize_t r = ::read(f.fd, buf, sizeof buf);
      if (r > 0) {
        (&f == &out_r ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        f.reset();
      }
    }
  }
  in_w.reset();
  if (s.input) {
    // Drop a SIGPIPE raised by a failed write before unblocking it.
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

void signal(const std::string& signal, const std::vector<std::string>& pids) {
  std::vector<std::string> argv = {"kill", signal, "--"};
  argv.insert(argv.end(), pids.begin(), pids.end());
  (void)run({.argv = std::move(argv)});
}

void kill_group(std::uint32_t group) { signal("-KILL", {"-" + std::to_string(group)}); }

bool alive(const std::string& pid) {
  // "0" or a negative number would make `kill` address whole process groups.
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(pid.data(), pid.data() + pid.size(), n);
  if (pid.empty() || ec != std::errc() || end != pid.data() + pid.size() || n == 0) return false;
  auto r = run({.argv = {"kill", "-0", pid}});
  return r && r->signal == 0 && r->code == 0;
}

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
    for (const auto& d : descendants(pid)) add(d);
    add(pid);
  }
  if (pids.empty()) return pids;
  signal("-TERM", pids);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  signal("-KILL", pids);
  return pids;
}

void register_commands(commands::Table& t) {
  using commands::Args, commands::Reply, commands::Runs, commands::json;
  t.add("free_port", Runs::worker, [](Args& a) -> Reply {
    auto port = a.port("port");
    if (!a) return a.error();
    return json(free_port(port));
  });
}

}  // namespace procs
