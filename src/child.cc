/*
 * Runs one program to its end or its time limit and hands back what it wrote. Both outputs come
 * through pipes read in one poll loop, so a child that fills one pipe while the other is quiet
 * does not stall. The order matters: the parent closes its write ends after the spawn, reads until
 * both pipes end, kills the group if time ran out, and only then reaps the child.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utf8.h"

extern char** environ;

namespace child {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

std::string sys_text(int err) { return std::strerror(err); }

}  // namespace

Result<Ran> run(const Spec& spec) {
  if (spec.argv.empty()) return Err(sys_text(EINVAL));

  // O_CLOEXEC keeps these pipes out of children that other threads start meanwhile.
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return Err(sys_text(errno));
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return Err(sys_text(errno));
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    // The inherited PATH is left out so the one pushed below is the child's only PATH.
    if (spec.path && std::strncmp(*e, "PATH=", 5) == 0) continue;
    env_store.emplace_back(*e);
  }
  if (spec.path) env_store.push_back("PATH=" + *spec.path);
  std::vector<char*> envp;
  // Pointers are taken only once env_store is full, since a later push_back could move the strings
  // under them.
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store = spec.argv;
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 leaves close-on-exec off on the copies, so 1 and 2 survive the exec while the pipe ends
  // themselves close.
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  // Nothing else of ours leaks into the child (tmux's server lives long after this call).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A group of its own, so a run past its limit is ended with everything it started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Err(sys_text(rc));
  // While the parent holds a write end, the read end cannot report end of file and the loop would
  // last until the limit.
  out_w.reset();
  err_w.reset();

  std::string out, err;
  auto deadline = std::chrono::steady_clock::now() + spec.limit;
  bool timed_out = false;
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    // A finished pipe has fd -1, which poll skips, leaving its revents 0.
    pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        (i == 0 ? out_r : err_r).reset();
        continue;
      }
      (i == 0 ? out : err).append(buf, static_cast<std::size_t>(got));
    }
  }
  // The child leads its own group, so -pid reaches the whole group; without the kill, waitpid
  // could block past the limit.
  if (timed_out) kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    // A limit of 30000 reads "30 seconds", 1500 reads "1500 milliseconds"; output read so far is
    // dropped.
    auto ms = spec.limit.count();
    return Err("did not answer in " +
               (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " milliseconds"));
  }
  Ran ran;
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  ran.signaled = !WIFEXITED(status);
  ran.out = utf8::lossy(out);
  ran.err = utf8::lossy(err);
  return ran;
}

}  // namespace child
