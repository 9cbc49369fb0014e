/*
 * Runs real children (shells, forked workers, a listening socket) and checks how they are started,
 * watched and ended. The first tests hand a spec to procs::run and check the exit code or signal,
 * captured text, line callbacks and limits; the later ones build process trees with fork and check
 * liveness, descendants, group kill and port freeing. Shells fork at their own pace and a killed
 * process takes a moment to vanish, so the tests poll in bounded 10 ms steps instead of looking
 * once. Pids come back through files in a temporary folder or through pipes.
 */
#include "procs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <gtest/gtest.h>
#include <thread>

#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gone, or a zombie nobody has reaped yet: either way it runs no more.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The command name sits in parentheses and may itself hold spaces or ')', so only the last ')'
  // is a sure anchor. In "42 (sh) Z 1" it is at index 6 and the state letter at index 8.
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// Looks up to 200 times, about two seconds in all, because a kill returns before its target has
// ended.
bool eventually_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ProcsRun, CapturesOutputStatusAndInput) {
  // cat ends only at end of input, so reaching "exit 3" also shows that the input pipe is closed
  // once the text is written.
  auto r = procs::run({.argv = {"sh", "-c", "cat; echo err >&2; exit 3"}, .input = std::string("in\n")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->code, 3);
  EXPECT_EQ(r->out, "in\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_FALSE(r->timed_out);
}

TEST(ProcsRun, EnvironmentFolderAndEmptyInput) {
  testkit::TempDir dir;
  // No input is given, yet cat must end: the child has to see end of file at once, or this run
  // would hang.
  auto r =
      procs::run({.argv = {"sh", "-c", "pwd; echo \"$MORVEX_T\"; cat"}, .dir = dir.path(), .env = {{"MORVEX_T", "v"}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, fs::canonical(dir.path()).string() + "\nv\n");
}

TEST(ProcsRun, SignalAndMissingProgram) {
  // $$ is the shell's own pid, so the shell dies of the signal and never reaches an exit code.
  auto r = procs::run({.argv = {"sh", "-c", "kill -TERM $$"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->signal, SIGTERM);
  // A program that cannot be started comes back as an error, not as a result with some exit code.
  auto missing = procs::run({.argv = {"morvex-no-such-program"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "morvex-no-such-program: No such file or directory (os error 2)");
}

TEST(ProcsRun, AReaderThatLeavesDoesNotEndThisProcess) {
  // 1 MiB is more than a pipe holds by default, so `true` exits with input still unwritten.
  // Writing on to the closed pipe raises SIGPIPE, whose default action would end the whole test
  // program.
  auto r = procs::run({.argv = {"true"}, .input = std::string(1 << 20, 'x')});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 0);
}

TEST(ProcsRun, LimitKillsTheWholeGroupOfItsOwnSession) {
  testkit::TempDir dir;
  auto pids = dir.path() / "pids";
  // The sleeper is a grandchild: killing the shell alone would leave it running for 30 seconds.
  // With its own session the shell leads a group that holds both, and one signal reaches them
  // together.
  auto r = procs::run(
      {.argv = {"sh", "-c", "sleep 30 & echo $! > " + pids.string() + "; wait"}, .limit = 200ms, .own_session = true});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  pid_t sleeper = std::stoi(testkit::read_file(pids));
  EXPECT_TRUE(eventually_gone(sleeper));
}

TEST(ProcsRun, LineCallbacksGetEachLineWithoutItsEnd) {
  struct Case {
    std::string printf_arg;
    std::vector<std::string> lines;
  };
  // The doubled backslashes leave the escapes for the shell's printf to turn into bytes. Carriage
  // returns before a line feed go with it, an empty line still counts, a last line without an end
  // is delivered, and no output gives no call. Octal 377 is byte FF, which is not UTF-8 and
  // arrives as U+FFFD, the bytes EF BF BD.
  for (const auto& c : std::vector<Case>{
           {"a\\r\\nb", {"a", "b"}},
           {"one\\n\\nthree\\n", {"one", "", "three"}},
           {"x\\r\\r\\n", {"x"}},
           {"bad \\377 byte\\n", {"bad \xEF\xBF\xBD byte"}},
           {"", {}},
       }) {
    std::vector<std::string> out, err;
    auto r = procs::run({.argv = {"sh", "-c", "printf '" + c.printf_arg + "'; printf 'e1\\ne2' >&2"},
                         .out_line = [&](std::string_view l) { out.emplace_back(l); },
                         .err_line = [&](std::string_view l) { err.emplace_back(l); }});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(out, c.lines) << c.printf_arg;
    EXPECT_EQ(err, (std::vector<std::string>{"e1", "e2"}));
  }
  // The captured text keeps every byte.
  auto r = procs::run({.argv = {"printf", "a\\r\\nb"}, .out_line = [](std::string_view) {}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "a\r\nb");
}

TEST(ProcsRun, HooksSeeTheGroupAndTheUnreapedEnd) {
  pid_t seen = 0;
  char state_at_end = '?';
  auto r = procs::run({.argv = {"sh", "-c", "ps -o pgid= -p $$"},
                       .own_session = true,
                       .started = [&](int pid) { seen = pid; },
                       .ended =
                           [&] {
                             // The state can be read only while the child is a zombie. Had it been
                             // reaped before this hook ran, the stat file would be gone and the
                             // '?' would stay.
                             std::ifstream stat("/proc/" + std::to_string(seen) + "/stat");
                             std::string line;
                             std::getline(stat, line);
                             auto close = line.rfind(')');
                             if (close != std::string::npos && close + 2 < line.size()) state_at_end = line[close + 2];
                           }});
  ASSERT_TRUE(r) << r.error();
  EXPECT_GT(seen, 0);
  EXPECT_EQ(std::stoi(r->out), seen);  // the child leads its own group
  EXPECT_EQ(state_at_end, 'Z');        // ended, but its pid still reserved
}

TEST(ProcsRun, LingerBoundsTheWaitForPipesALeftChildHolds) {
  testkit::TempDir dir;
  auto pids = dir.path() / "pids";
  auto begun = std::chrono::steady_clock::now();
  // The background sleep inherits the output pipes, so they would stay open for 100 seconds after
  // the shell's exit. The linger time cuts that wait short.
  auto r = procs::run({.argv = {"sh", "-c", "sleep 100 & echo $! > " + pids.string() + "; echo done; exit 4"},
                       .limit = 60s,
                       .own_session = true,
                       .linger = 300ms});
  ASSERT_TRUE(r) << r.error();
  // 30 seconds lies below both the 60 second limit and the 100 second sleep, so neither of those
  // can be what ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s);
  EXPECT_EQ(r->code, 4);
  // Running out of linger time is not a timeout: the shell's own exit code and text are kept.
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "done\n");
  EXPECT_TRUE(eventually_gone(std::stoi(testkit::read_file(pids))));
}

TEST(Procs, AliveOnlyForExistingPositivePids) {
  EXPECT_TRUE(procs::alive(std::to_string(getpid())));
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  // To kill(2), 0 means the caller's own group and -1 every process it may signal, so a bare probe
  // would succeed for both. The last text does not fit a 32-bit pid.
  for (const std::string& pid :
       std::vector<std::string>{std::to_string(child), "0", "-1", "", "abc", "12x", "99999999999"}) {
    EXPECT_FALSE(procs::alive(pid)) << pid;
  }
}

// A process tree sh -> (sh -> sleep, sleep); each member writes its pid to a file.
TEST(Procs, DescendantsListChildrenAfterTheirOwnChildren) {
  testkit::TempDir dir;
  auto file = dir.path() / "tree";
  // The single quotes keep the top shell from expanding the inner $!, so the middle shell reports
  // its own sleep under "inner".
  std::string script = "sh -c 'sleep 30 & echo inner $! >> " + file.string() + "; wait' & echo mid $! >> " +
                       file.string() + "; sleep 30 & echo leaf $! >> " + file.string() + "; wait";
  pid_t top = fork();
  if (top == 0) {
    execlp("sh", "sh", "-c", script.c_str(), nullptr);
    // Reached only when the exec fails; _exit skips the exit handlers and buffers copied from the
    // test program.
    _exit(127);
  }
  std::map<std::string, std::string> pid;
  for (int i = 0; i < 500 && pid.size() < 3; ++i) {
    std::this_thread::sleep_for(10ms);
    std::istringstream in(testkit::read_file(file));
    for (std::string k, v; in >> k >> v;) pid[k] = v;
  }
  ASSERT_EQ(pid.size(), 3u);
  // pgrep only sees the inner sleep once the middle shell has forked it.
  std::vector<std::string> got;
  for (int i = 0; i < 500; ++i) {
    got = procs::descendants(std::to_string(top));
    if (got.size() == 3) break;
    std::this_thread::sleep_for(10ms);
  }
  // Siblings come in pid order, each preceded by its own children. With mid 50, leaf 51 and inner
  // 52 the list is 52, 50, 51.
  std::vector<std::string> want = {pid["inner"], pid["mid"], pid["leaf"]};
  // Pid numbers wrap around, so leaf may get a lower one than mid although it started later; it
  // then comes first.
  if (std::stoi(pid["leaf"]) < std::stoi(pid["mid"])) want = {pid["leaf"], pid["inner"], pid["mid"]};
  EXPECT_EQ(got, want);
  procs::signal("-KILL", got);
  kill(top, SIGKILL);
  waitpid(top, nullptr, 0);
  EXPECT_TRUE(procs::descendants("999999999").empty());
}

TEST(Procs, KillGroupEndsEveryMember) {
  pid_t leader = fork();
  if (leader == 0) {
    setpgid(0, 0);
    execlp("sh", "sh", "-c", "sleep 30 & sleep 30 & wait", nullptr);
    _exit(127);
  }
  // Parent and child both set the group, so it exists whichever runs first. Once the child has
  // called exec this call fails, but by then the child has made the group itself.
  setpgid(leader, leader);
  std::vector<std::string> kids;
  for (int i = 0; i < 500 && kids.size() < 2; ++i) {
    std::this_thread::sleep_for(10ms);
    kids = procs::descendants(std::to_string(leader));
  }
  ASSERT_EQ(kids.size(), 2u);
  procs::kill_group(static_cast<std::uint32_t>(leader));
  int status = 0;
  waitpid(leader, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  for (const auto& k : kids) EXPECT_TRUE(eventually_gone(std::stoi(k))) << k;
}

// Writes "<pid>\n" to `fd` on TERM, then waits for KILL.
int g_report_fd = -1;
void report_term(int) {
  char buf[16];
  int n = snprintf(buf, sizeof buf, "%d\n", getpid());
  (void)!write(g_report_fd, buf, static_cast<std::size_t>(n));
}

TEST(Procs, FreePortEndsTheListenerAndItsChildrenFirst) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t server = fork();
  if (server == 0) {
    // The server listens on a loopback port and has two workers; every process reports TERM and
    // keeps running, so only KILL ends it.
    g_report_fd = report[1];
    signal(SIGTERM, report_term);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the kernel pick a free one; getsockname then tells which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 4) != 0) _exit(1);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    for (int i = 0; i < 2; ++i) {
      if (fork() == 0) {
        // Only the server keeps the listening socket, so the workers can be found only as its
        // children.
        close(s);
        for (;;) pause();
      }
    }
    std::uint16_t port = ntohs(addr.sin_port);
    (void)!write(ready[1], &port, sizeof port);
    for (;;) pause();
  }
  // The parent must give up its write ends. Otherwise the reading loop below would never see end
  // of file, and a server that failed to start would leave the port read hanging.
  close(report[1]);
  close(ready[1]);
  std::uint16_t port = 0;
  ASSERT_EQ(read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));

  std::vector<std::string> workers;
  for (int i = 0; i < 500 && workers.size() < 2; ++i) {
    workers = procs::descendants(std::to_string(server));
    if (workers.size() < 2) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(workers.size(), 2u);

  auto freed = procs::free_port(port);
  std::vector<std::string> want = workers;
  want.push_back(std::to_string(server));
  EXPECT_EQ(freed, want);

  int status = 0;
  waitpid(server, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  for (const auto& w : workers) EXPECT_TRUE(eventually_gone(std::stoi(w))) << w;
  // Every process saw TERM before KILL ended it.
  std::string termed;
  char buf[256];
  // read returns 0 only when the server and both workers are gone, since each holds a copy of the
  // write end.
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) termed.append(buf, static_cast<std::size_t>(n));
  for (const auto& p : want) EXPECT_NE(termed.find(p + "\n"), std::string::npos) << p;
  close(report[0]);
  close(ready[0]);

  EXPECT_TRUE(procs::free_port(port).empty());
}

}  // namespace
