#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "commands.h"
#include "environment.h"
#include "events.h"
#include "procs.h"
#include "tmux.h"
#include "utf8.h"

namespace pty {

namespace {

constexpr const char* kNoSuchPty = "no such pty";

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

/// The tmux client of a pane, shared by its table entry and its reader thread: whichever comes
/// first reaps it, and nobody signals it once it is reaped (its pid may belong to another process).
struct Client {
  std::mutex lock;
  pid_t pid = -1;
  int exit_fd = -1;  // readable once the client has ended; -1 where the kernel has none
  bool reaped = false;
  ~Client() {
    if (exit_fd >= 0) ::close(exit_fd);
  }
};

/// One open pane.
struct Pty {
  std::mutex master_lock;
  int master = -1;
  std::mutex writer_lock;
  int writer = -1;
  std::shared_ptr<Client> child;
  ~Pty() {
    if (master >= 0) ::close(master);
    if (writer >= 0) ::close(writer);
  }
};

/// The terminal table.
struct Ptys {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<Pty>> open;
};

Ptys& ptys() {
  // Never destroyed: a terminal's reader may still reach it while the process exits.
  static Ptys* p = new Ptys;
  return *p;
}

// Kills and reaps the client unless it ended and was reaped already.
Result<Ok> end_client(Client& c) {
  std::lock_guard hold(c.lock);
  if (c.reaped) return Ok{};
  if (::kill(c.pid, SIGKILL) != 0) return Err("tmux attach: " + os_error(errno));
  int status = 0;
  while (::waitpid(c.pid, &status, 0) < 0) {
    if (errno != EINTR) return Err("tmux attach: " + os_error(errno));
  }
  c.reaped = true;
  return Ok{};
}

// The reader thread: forwards output until the client's side closes, then reaps a client that
// ended by itself, so it leaves no zombie behind.
void pump(int reader, std::shared_ptr<Client> client, std::string event) {
  Pump decode;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(reader, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string text = decode.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    if (!text.empty()) events::emit(event, events::json(std::move(text)));
  }
  ::close(reader);
  if (client->exit_fd >= 0) {
    pollfd p{client->exit_fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
  } else {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(client->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
  }
  std::lock_guard hold(client->lock);
  if (client->reaped) return;
  int status = 0;
  if (::waitpid(client->pid, &status, WNOHANG) == client->pid) client->reaped = true;
}

Result<std::string> target_of(const std::optional<std::string>& task, const std::optional<std::string>& window,
                              const std::optional<ShellAt>& shell) {
  if (shell) return tmux::shell_target(shell->project, shell->tab);
  return tmux::target(task, window);
}

// Starts `argv` with the terminal of `master` as its controlling terminal and standard streams.
Result<pid_t> spawn_on(int master, std::vector<std::string> argv) {
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) return Err(os_error(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Opened by the child alone, after it became a session leader, so the terminal becomes its
  // controlling one; this process never holds the terminal side, which a child started meanwhile
  // could inherit and keep open.
  posix_spawn_file_actions_addopen(&fa, 0, name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa, 0, 1);
  posix_spawn_file_actions_adddup2(&fa, 0, 2);
  posix_spawnattr_t attr;
  procs::clean_signals(attr, POSIX_SPAWN_SETSID);
  auto args = procs::c_strings(argv);
  pid_t pid = -1;
  int rc;
  environment::await_settled();
  {
    std::lock_guard lock(environment::lock());
    // The client is a terminal of its own kind, not a pane inside some other tmux.
    std::vector<std::string> env = procs::environment({{"TERM", "xterm-256color"}}, {"TMUX", "TMUX_PANE"});
    auto envp = procs::c_strings(env);
    rc = posix_spawn(&pid, argv.front().c_str(), &fa, &attr, args.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Err(argv.front() + ": " + os_error(rc));
  return pid;
}

}  // namespace

std::string Pump::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::string out;
  std::size_t i = 0;
  while (i < pending_.size()) {
    int n = utf8::prefix(std::string_view(pending_).substr(i));
    if (n == 0) break;  // an unfinished character: wait for the rest
    if (n > 0) out.append(pending_, i, static_cast<std::size_t>(n));
    i += static_cast<std::size_t>(n > 0 ? n : -n);
  }
  pending_.erase(0, i);
  return out;
}

Result<Ok> pty_open(const std::string& id, const std::optional<std::string>& task,
                    const std::optional<std::string>& window, const std::optional<ShellAt>& shell, std::uint16_t cols,
                    std::uint16_t rows) {
  // The id becomes an event name.
  if (!events::id_ok(id)) return Err("not a pty id: " + id);
  auto target = target_of(task, window, shell);
  if (!target) return Err(target.error());
  auto bin = tmux::binary();
  if (!bin) return Err(bin.error());

  auto pty = std::make_unique<Pty>();
  pty->master = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty->master < 0) return Err(os_error(errno));
  if (::grantpt(pty->master) != 0 || ::unlockpt(pty->master) != 0) return Err(os_error(errno));
  winsize size{rows, cols, 0, 0};
  if (::ioctl(pty->master, TIOCSWINSZ, &size) != 0) return Err(os_error(errno));
  auto pid = spawn_on(pty->master, {bin->string(), "-u", "-L", "morvex", "attach", "-d", "-t", *target});
  if (!pid) return Err(pid.error());
  auto client = std::make_shared<Client>();
  client->pid = *pid;
  client->exit_fd = procs::exit_watch(*pid);
  pty->child = client;

  int reader = ::fcntl(pty->master, F_DUPFD_CLOEXEC, 0);
  if (reader >= 0) pty->writer = ::fcntl(pty->master, F_DUPFD_CLOEXEC, 0);
  if (reader < 0 || pty->writer < 0) {
    int err = errno;
    if (reader >= 0) ::close(reader);
    (void)end_client(*client);
    return Err(os_error(err));
  }
  std::thread(pump, reader, client, "pty:" + id).detach();

  std::unique_ptr<Pty> old;
  {
    std::lock_guard hold(ptys().lock);
    auto& slot = ptys().open[id];
    old = std::move(slot);
    slot = std::move(pty);
  }
  if (old) (void)end_client(*old->child);
  return Ok{};
}

Result<Ok> pty_write(const std::string& id, std::string_view data) {
  std::lock_guard hold(ptys().lock);
  auto it = ptys().open.find(id);
  if (it == ptys().open.end()) return Err(kNoSuchPty);
  Pty& p = *it->second;
  std::lock_guard writing(p.writer_lock);
  while (!data.empty()) {
    ssize_t n = ::write(p.writer, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return Err(os_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok{};
}

Result<Ok> pty_resize(const std::string& id, std::uint16_t cols, std::uint16_t rows) {
  std::lock_guard hold(ptys().lock);
  auto it = ptys().open.find(id);
  if (it == ptys().open.end()) return Err(kNoSuchPty);
  Pty& p = *it->second;
  std::lock_guard sizing(p.master_lock);
  winsize size{rows, cols, 0, 0};
  if (::ioctl(p.master, TIOCSWINSZ, &size) != 0) return Err(os_error(errno));
  return Ok{};
}

std::size_t open_count() {
  std::lock_guard hold(ptys().lock);
  return ptys().open.size();
}

Result<Ok> pty_close(const std::string& id) {
  std::unique_ptr<Pty> p;
  {
    std::lock_guard hold(ptys().lock);
    auto it = ptys().open.find(id);
    if (it == ptys().open.end()) return Err(kNoSuchPty);
    p = std::move(it->second);
    ptys().open.erase(it);
  }
  return end_client(*p->child);
}

}  // namespace pty
