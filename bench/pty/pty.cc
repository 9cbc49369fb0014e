// Terminal-pane throughput and key echo: a tmux window's output reaching morvex-ctl as "pty:" events,
// against the same tmux client read straight from a pseudo-terminal (the bare loop) and against
// `cat` into a pipe. Built and run by bench/pty/run.sh. Usage: pty <build dir> <text file> <keys>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Clock = std::chrono::steady_clock;
// Both are set by main before the first session starts; the helpers below build the paths of their
// programs from build.
std::string build, text;

double since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A failing command is only reported on stderr, so the run goes on and the failure shows up later
// as a pane that stays silent.
void tmux(const std::string& args) {
  std::string cmd = build + "/morvex-tmux -u -L morvex " + args + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "tmux %s failed\n", args.c_str());
}

// A card session whose program waits for one key, then runs `body`.
void session(const std::string& card, const std::string& body) {
  (void)std::system((build + "/morvex-tmux -u -L morvex kill-session -t =morvex-" + card + " >/dev/null 2>&1").c_str());
  // Raw mode hands each typed byte to the program at once, without waiting for a newline, and
  // -echo leaves the program's own output as the only answer to a key. The 80x24 size matches what
  // Bare and Ctl ask for.
  tmux("new-session -d -s morvex-" + card + " -x 80 -y 24 \"sh -c 'stty raw -echo; " + body + "'\"");
}

// Reads what is there within `ms`; false when nothing came.
bool read_some(int fd, std::string& into, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char buf[65536];
  // End of file and a read error also give false, so a caller can't tell a closed pane from a
  // silent one.
  ssize_t n = read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<std::size_t>(n));
  return true;
}

/// The bare loop: a tmux client on a pseudo-terminal, read directly.
struct Bare {
  int master = -1;
  pid_t pid = -1;
  explicit Bare(const std::string& card) {
    // winsize takes rows before columns: 24 rows, 80 columns.
    winsize ws{24, 80, 0, 0};
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
      setenv("TERM", "xterm-256color", 1);
      // tmux refuses to attach from inside another tmux session, which it detects by this
      // variable.
      unsetenv("TMUX");
      std::string bin = build + "/morvex-tmux", target = "=morvex-" + card + ":0";
      // The "=" makes tmux match the session name exactly instead of by prefix, and -d detaches
      // any other client of that session.
      execl(bin.c_str(), bin.c_str(), "-u", "-L", "morvex", "attach", "-d", "-t", target.c_str(), nullptr);
      _exit(127);
    }
  }
  // Only the client is killed. The session lives in the tmux server, so a later pane can attach to
  // the same card.
  ~Bare() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(master);
  }
  void write_key(char c) { (void)!write(master, &c, 1); }
  bool output(std::string& into, int ms) { return read_some(master, into, ms); }
};

/// morvex-ctl with one pane open; output is the decoded payloads of its "pty:" events.
struct Ctl {
  int in = -1, out = -1;
  pid_t pid = -1;
  // Bytes read from out that don't yet end in a newline; they wait here for the next call.
  std::string pending;
  int next = 1;
  explicit Ctl(const std::string& card) {
    int a[2], b[2];
    if (pipe(a) != 0 || pipe(b) != 0) std::exit(1);
    pid = fork();
    if (pid == 0) {
      dup2(a[0], 0);
      dup2(b[1], 1);
      // If the child kept this write end of its own stdin, it would never see end of file there.
      close(a[1]);
      close(b[0]);
      std::string bin = build + "/morvex-ctl";
      execl(bin.c_str(), bin.c_str(), nullptr);
      _exit(127);
    }
    close(a[0]);
    close(b[1]);
    in = a[1];
    out = b[0];
    // The id chosen here comes back in the event name, which is why output looks for "pty:bench".
    send("pty_open", {{"id", "bench"}, {"task", card}, {"cols", 80}, {"rows", 24}});
  }
  ~Ctl() {
    close(in);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out);
  }
  void send(const char* cmd, const nlohmann::json& args) {
    // dump without indentation escapes newlines inside strings, so the added one is the only line
    // break and ends the message. The first command sent is
    // {"args":{...},"cmd":"pty_open","id":1}.
    std::string line = nlohmann::json{{"id", next++}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    (void)!write(in, line.data(), line.size());
  }
  void write_key(char c) { send("pty_write", {{"id", "bench"}, {"data", std::string(1, c)}}); }
  bool output(std::string& into, int ms) {
    // A fixed deadline, so lines that are not pane output can't stretch the wait beyond ms.
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      std::size_t nl;
      bool got = false;
      while ((nl = pending.find('\n')) != std::string::npos) {
        // With exceptions off, a malformed line becomes a discarded value, fails is_object and is
        // skipped like replies and other events.
        auto line = nlohmann::json::parse(pending.substr(0, nl), nullptr, false);
        pending.erase(0, nl + 1);
        if (line.is_object() && line.value("event", "") == "pty:bench") {
          into += line["payload"].get<std::string>();
          got = true;
        }
      }
      if (got) return true;
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0 || !read_some(out, pending, left)) return false;
    }
  }
};

// Settles the first screen, sends the start key, and times until the marker shows.
template <class Pane>
double throughput_ms(Pane& pane) {
  std::string seen;
  // Reads until the pane has been quiet for 300 ms, so the first screen isn't counted in the
  // measured time.
  while (pane.output(seen, 300)) {
  }
  if (std::getenv("BENCH_DEBUG")) std::fprintf(stderr, "screen before: %s\n", seen.c_str());
  auto t = Clock::now();
  pane.write_key('g');
  std::string tail;
  for (;;) {
    // Allows up to 15 minutes of silence; false here means a timeout or a closed pane, and the
    // result is -1.
    if (!pane.output(tail, 900000)) {
      std::fprintf(stderr, "the pane ended before the marker; last output: %s\n", tail.c_str());
      return -1;
    }
    if (tail.find("MARKER-DONE") != std::string::npos) return since(t);
    // The marker is 11 bytes and may be split between reads, such as "MARK" then "ER-DONE".
    // Keeping the last 64 bytes still finds it, without searching all earlier output again.
    if (tail.size() > 64) tail.erase(0, tail.size() - 64);
  }
}

// Per key: the time until the pane shows anything after it is typed.
template <class Pane>
std::vector<double> echo_ms(Pane& pane, int keys) {
  std::string seen;
  while (pane.output(seen, 300)) {
  }
  std::vector<double> out;
  for (int i = 0; i < keys; ++i) {
    auto t = Clock::now();
    pane.write_key(static_cast<char>('a' + i % 26));
    std::string got;
    // A key without an answer in 5 seconds ends the run, so the result can hold fewer samples than
    // keys.
    if (!pane.output(got, 5000)) break;
    out.push_back(since(t));
    // Drains late output until 15 ms pass in silence; otherwise it would count as the answer to
    // the next key.
    while (pane.output(got, 15)) {
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

double pct(const std::vector<double>& v, double p) {
  return v.empty() ? -1 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  build = argv[1];
  text = argv[2];
  int keys = std::atoi(argv[3]);
  // Writing to a child that has exited then returns an error instead of ending the benchmark.
  signal(SIGPIPE, SIG_IGN);
  FILE* f = std::fopen(text.c_str(), "rb");
  std::fseek(f, 0, SEEK_END);
  double mb = static_cast<double>(std::ftell(f)) / 1e6;
  std::fclose(f);

  auto t = Clock::now();
  if (std::system(("cat " + text + " | cat > /dev/null").c_str()) != 0) return 1;
  double pipe_ms = since(t);

  // head takes the start key, and the long sleep keeps the session alive after the marker so that
  // the client can still read it.
  std::string body = "head -c1 >/dev/null; cat " + text + "; printf MARKER-DONE; sleep 1000";
  session("b1", body);
  double bare_ms;
  {
    // The inner scope ends this client before the next measurement starts, so the two never
    // compete for the machine.
    Bare bare("b1");
    bare_ms = throughput_ms(bare);
  }
  // The body runs only once per session, so the second measurement needs a fresh one.
  session("b2", body);
  double ctl_ms;
  {
    Ctl ctl("b2");
    ctl_ms = throughput_ms(ctl);
  }
  // Sizes are in units of 1e6 bytes and times in milliseconds: 100 MB in 500 ms is 100 / 500 *
  // 1000 = 200 MB/s.
  std::printf("throughput, %.0f MB: cat into a pipe %.0f MB/s; bare pty loop %.1f MB/s (%.1fx the pipe); "
              "morvex-ctl pty events %.1f MB/s (%.1fx the pipe, %.2fx the bare loop)\n",
              mb, mb / pipe_ms * 1000, mb / bare_ms * 1000, bare_ms / pipe_ms, mb / ctl_ms * 1000, ctl_ms / pipe_ms,
              ctl_ms / bare_ms);

  // Here cat sends each key back. Both panes can use this one session in turn, since it outlives
  // the first client.
  session("e1", "cat");
  std::vector<double> bare_echo, ctl_echo;
  {
    Bare bare("e1");
    bare_echo = echo_ms(bare, keys);
  }
  {
    Ctl ctl("e1");
    ctl_echo = echo_ms(ctl, keys);
  }
  std::printf("key echo, %d keys: bare loop median %.2f ms p95 %.2f ms; pty_write median %.2f ms p95 %.2f ms "
              "(median %.2f ms over the bare loop)\n",
              keys, pct(bare_echo, 0.5), pct(bare_echo, 0.95), pct(ctl_echo, 0.5), pct(ctl_echo, 0.95),
              pct(ctl_echo, 0.5) - pct(bare_echo, 0.5));
  // Also ends the b1 and b2 sessions, which are still in their sleep.
  tmux("kill-server");
  return 0;
}
