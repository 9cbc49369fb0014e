#include "headless.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "commands.h"
#include "environment.h"
#include "events.h"
#include "levers.h"
#include "paths.h"
#include "procs.h"
#include "utf8.h"

namespace headless {

namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kNoAssistant = " runs no project assistant";
constexpr std::string_view kNoTurn = " runs no prompt action";
constexpr std::string_view kRunning = "a turn called {id} is already running";
constexpr const char* kNoSuchSession = "no such session";
constexpr const char* kNoInput = "that session takes no input";

// Turns whose reader threads still run; `reap` waits for them a little.
std::mutex live_lock;
std::condition_variable live_changed;
int live_readers = 0;

void kill_group(int group) {
  if (group > 0) ::kill(-group, SIGKILL);
}

// One write that never blocks and never raises SIGPIPE in this process: a reader that went away
// gives EPIPE instead.
ssize_t write_quietly(int fd, std::string_view data) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n;
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  int err = errno;
  if (n < 0 && err == EPIPE) {
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

std::string write_error(int err) { return paths::sys_error("stdin", err); }

}  // namespace

/// A turn's standard input: writes are queued in order and a writer thread of its own feeds the
/// pipe, so no caller (the main thread above all) waits for the process to read.
struct Input : std::enable_shared_from_this<Input> {
  std::mutex m;
  std::condition_variable cv;
  int fd = -1;
  std::string pending;
  bool close_when_drained = false;
  bool writer = false;
  std::string error;

  explicit Input(int write_end) : fd(write_end) {}
  ~Input() {
    if (fd >= 0) ::close(fd);
  }

  Result<Ok> write(std::string_view data) {
    std::lock_guard l(m);
    if (fd < 0) return Err(error.empty() ? write_error(EPIPE) : error);
    if (pending.empty() && !data.empty()) {
      ssize_t n = write_quietly(fd, data);
      if (n < 0 && errno != EAGAIN) {
        fail(errno);
        return Err(error);
      }
      if (n > 0) data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!data.empty()) {
      pending.append(data);
      if (!writer) {
        writer = true;
        std::thread([self = shared_from_this()] { self->drain(); }).detach();
      }
      cv.notify_all();
    }
    return Ok{};
  }

  /// Closes the pipe once everything queued is written.
  void finish() {
    std::lock_guard l(m);
    close_when_drained = true;
    if (pending.empty()) shut();
    cv.notify_all();
  }

  /// Closes the pipe now, dropping what is queued.
  void close() {
    std::lock_guard l(m);
    pending.clear();
    shut();
    cv.notify_all();
  }

 private:
  void shut() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  void fail(int err) {
    error = write_error(err);
    pending.clear();
    shut();
  }

  void drain() {
    // A failed write in this thread must not end the process.
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
    std::unique_lock l(m);
    while (fd >= 0) {
      if (pending.empty()) {
        if (close_when_drained) {
          shut();
          break;
        }
        cv.wait(l);
        continue;
      }
      ssize_t n = ::write(fd, pending.data(), pending.size());
      if (n > 0) {
        pending.erase(0, static_cast<std::size_t>(n));
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        // Wait for room without holding the lock, so writes and kills go on meanwhile.
        pollfd p{fd, POLLOUT, 0};
        l.unlock();
        ::poll(&p, 1, 200);
        l.lock();
      } else {
        fail(errno);
      }
    }
    writer = false;
  }
};

void to_json(json& j, const Turn& t) { j = json{{"card", t.card}, {"action", t.action}}; }

/// The registry's inner operations (one friend, so the table's lock stays private).
struct Registry {
  static std::optional<std::string> insert(Kids& k, const std::string& id, Kid kid) {
    std::lock_guard l(k.lock_);
    if (k.kids_.contains(id)) return std::string(kRunning).replace(kRunning.find("{id}"), 4, id);
    k.kids_.emplace(id, std::move(kid));
    return std::nullopt;
  }
  static bool running(Kids& k, const std::string& id) {
    std::lock_guard l(k.lock_);
    return k.kids_.contains(id);
  }
  // Removes the id when it still names this process; the kept input is closed.
  static void remove(Kids& k, const std::string& id, int group) {
    std::shared_ptr<Input> input;
    {
      std::lock_guard l(k.lock_);
      auto it = k.kids_.find(id);
      if (it == k.kids_.end() || it->second.group != group) return;
      input = it->second.stdin;
      k.kids_.erase(it);
    }
    if (input) input->close();
  }
  static Result<std::shared_ptr<Input>> input_of(Kids& k, const std::string& id) {
    std::lock_guard l(k.lock_);
    auto it = k.kids_.find(id);
    if (it == k.kids_.end()) return Err(kNoSuchSession);
    if (!it->second.stdin) return Err(kNoInput);
    return it->second.stdin;
  }
  // Takes the entries out and kills their groups. The kill happens under the lock: the reader
  // removes its entry before the process is reaped, so the group id cannot have been reused.
  static std::vector<Kid> take(Kids& k, const std::string* id) {
    std::vector<Kid> out;
    std::lock_guard l(k.lock_);
    for (auto it = k.kids_.begin(); it != k.kids_.end();) {
      if (id && it->first != *id) {
        ++it;
        continue;
      }
      kill_group(it->second.group);
      out.push_back(std::move(it->second));
      it = k.kids_.erase(it);
    }
    return out;
  }
};

std::vector<Turn> Kids::turns() {
  std::lock_guard l(lock_);
  std::vector<Turn> out;
  for (const auto& [id, kid] : kids_) {
    if (kid.turn) out.push_back(*kid.turn);
  }
  return out;
}

std::size_t Kids::size() {
  std::lock_guard l(lock_);
  return kids_.size();
}

Kids& kids() {
  // Never destroyed: a worker waiting on a turn may still reach it while the process exits.
  static Kids* k = new Kids;
  return *k;
}

Result<Ok> start(Kids& kids, Start s) {
  auto pass = levers::passed();
  if (!pass) return Err(pass.error());
  for (auto name : s.agent->billing) {
    std::string key(name);
    if (!*pass) {
      agents::set_var(s.env, key, "");
      continue;
    }
    // No child inherits an API variable: the turn's own agent is handed its own by value, unless the caller set it.
    bool given = std::any_of(s.env.begin(), s.env.end(), [&](const auto& kv) { return kv.first == key; });
    auto value = environment::var(key.c_str());
    if (!given && value && utf8::valid(*value)) s.env.emplace_back(key, *value);
  }
  for (const auto& [name, value] : s.env) {
    auto ok = paths::env_name(name);
    if (!ok) return Err(ok.error());
  }
  auto id_ok = paths::name("turn id", s.id);
  if (!id_ok) return Err(id_ok.error());
  if (Registry::running(kids, s.id)) return Err(std::string(kRunning).replace(kRunning.find("{id}"), 4, s.id));

  // Standard input is a pipe only when something is written to it; otherwise the null device,
  // so a program that waits for input data on an open pipe starts at once.
  bool feed = s.spawn.stdin_text.has_value();
  int read_end = -1;
  std::shared_ptr<Input> input;
  if (feed || s.open_input) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return Err(paths::sys_error(std::string(s.agent->program), errno));
    ::fcntl(p[1], F_SETFL, ::fcntl(p[1], F_GETFL) | O_NONBLOCK);
    read_end = p[0];
    input = std::make_shared<Input>(p[1]);
  }

  // What the runner thread shares with this call until the start is settled.
  struct Launch {
    std::string id;
    std::optional<Turn> turn;
    int group = 0;
    std::atomic<bool> silent{false};
    std::promise<Result<Ok>> settled;
    bool answered = false;
  };
  auto st = std::make_shared<Launch>();
  st->id = s.id;
  st->turn = s.turn;
  std::string out_event = "claude:" + s.id, err_event = out_event + ":err", exit_event = out_event + ":exit";

  procs::Spawn p;
  p.argv.push_back(std::string(s.agent->program));
  p.argv.insert(p.argv.end(), s.spawn.args.begin(), s.spawn.args.end());
  p.dir = s.cwd;
  p.env = s.env;
  p.own_session = true;
  p.keep_output = false;
  p.stdin_fd = read_end;
  p.out_line = [st, out_event](std::string_view line) {
    if (!st->silent) events::emit(out_event, json(line));
  };
  p.err_line = [st, err_event](std::string_view line) {
    if (!st->silent) events::emit(err_event, json(line));
  };
  p.started = [st, registry = &kids, input, feed, read_end, stdin_text = s.spawn.stdin_text](int pid) {
    if (read_end >= 0) ::close(read_end);  // else writes to a dead reader would never fail
    st->group = pid;
    std::optional<std::string> error;
    if (feed) {
      auto wrote = input->write(*stdin_text);
      if (!wrote)
        error = wrote.error();
      else
        input->finish();
    }
    if (!error)
      error = Registry::insert(*registry, st->id, Kid{st->turn, feed ? nullptr : input, feed ? input : nullptr, pid});
    if (error) {
      st->silent = true;
      kill_group(pid);
      if (input) input->close();
    } else if (st->turn) {
      events::emit("turns");
    }
    st->answered = true;
    st->settled.set_value(error ? Result<Ok>(Err(*error)) : Result<Ok>(Ok{}));
  };
  p.ended = [st, registry = &kids] {
    if (st->silent) return;
    Registry::remove(*registry, st->id, st->group);
    if (st->turn) events::emit("turns");
  };

  auto settled = st->settled.get_future();
  {
    std::lock_guard l(live_lock);
    ++live_readers;
  }
  std::thread runner([st, p = std::move(p), exit_event, read_end] {
    auto ran = procs::run(p);
    if (!ran) {
      if (read_end >= 0) ::close(read_end);
      st->silent = true;
      if (!st->answered) st->settled.set_value(Err(ran.error()));
    } else if (!st->silent) {
      json code = ran->signal != 0 ? json() : json(ran->code);
      events::emit(exit_event, json{{"code", code}, {"error", nullptr}});
    }
    std::lock_guard l(live_lock);
    --live_readers;
    live_changed.notify_all();
  });
  auto result = settled.get();
  if (!result) {
    // Not registered: the process was killed; wait for it before answering.
    runner.join();
    return result;
  }
  runner.detach();
  return Ok{};
}

Result<Ok> assistant(const std::string& id, const std::string& agent, const std::string& cwd, agents::Pairs env,
                     agents::Talk talk) {
  auto a = agents::get(agent);
  if (!a) return Err(a.error());
  if (!(*a)->assistant) return Err(agent + std::string(kNoAssistant));
  talk.cwd = cwd;
  talk.env = env;
  auto spawn = (*a)->assistant(talk);
  if (!spawn) return Err(spawn.error());
  return start(
      kids(),
      {.id = id, .agent = *a, .spawn = std::move(*spawn), .cwd = cwd, .env = std::move(env), .open_input = true});
}

Result<Ok> action_turn(const std::string& id, const std::string& agent, const std::string& cwd, agents::Pairs env,
                       const agents::Chore& chore, const Turn& turn) {
  auto a = agents::get(agent);
  if (!a) return Err(a.error());
  if (!(*a)->turn) return Err(agent + std::string(kNoTurn));
  auto spawn = (*a)->turn(env, chore);
  if (!spawn) return Err(spawn.error());
  return start(kids(),
               {.id = id, .agent = *a, .spawn = std::move(*spawn), .turn = turn, .cwd = cwd, .env = std::move(env)});
}

Result<Ok> claude_write(const std::string& id, const std::string& data) {
  auto input = Registry::input_of(kids(), id);
  if (!input) return Err(input.error());
  return (*input)->write(data);
}

void claude_kill(const std::string& id) {
  for (auto& kid : Registry::take(kids(), &id)) {
    if (kid.stdin) kid.stdin->close();
    if (kid.feeding) kid.feeding->close();
  }
}

void reap() {
  for (auto& kid : Registry::take(kids(), nullptr)) {
    if (kid.stdin) kid.stdin->close();
    if (kid.feeding) kid.feeding->close();
  }
  // Let the readers see their pipes close, so no turn outlives the application by much.
  std::unique_lock l(live_lock);
  live_changed.wait_for(l, std::chrono::seconds(3), [] { return live_readers == 0; });
}

}  // namespace headless
