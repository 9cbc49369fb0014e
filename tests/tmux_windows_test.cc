/*
 * Follows windows, shell tabs and card sessions from opening to end on a live tmux server. Actions
 * go in through session:: or tmux:: calls, and the outcome is read back through raw tmux commands,
 * log files and process ids. Windows is the base fixture; Shells fixes the login shell and can lay
 * out tab windows by hand, and Held starts card sessions tied to a chosen state root. Listing
 * shell tabs also renames and closes windows, so the order of calls matters in those tests.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <sstream>

#include "paths.h"
#include "procs.h"
#include "session.h"
#include "support/temp.h"
#include "support/tmux_fixture.h"
#include "tmux.h"

namespace {

namespace fs = std::filesystem;
using testkit::ScopedEnv;
using testkit::wait_until;

// Base fixture with helpers for working folders and for collecting the processes behind a target,
// so that tests can check that they really ended.
class Windows : public testkit::TmuxTest {
 protected:
  std::string folder(const std::string& name) {
    fs::path p = dir() / name;
    fs::create_directories(p);
    return p.string();
  }
  // The pids of the target's panes and everything under them.
  std::vector<std::string> tree(const std::string& target) {
    std::vector<std::string> out;
    std::istringstream in(must({"list-panes", "-t", target, "-F", "#{pane_pid}"}));
    for (std::string pid; in >> pid;) {
      // Descendants are added before the pane's own pid, so a pane whose shell runs one sleep
      // gives two entries.
      for (auto& d : procs::descendants(pid)) out.push_back(d);
      out.push_back(pid);
    }
    return out;
  }
};

TEST_F(Windows, OpenWatchAndCaptureAWindowThatEnds) {
  std::string cwd = folder("w");
  fs::create_directories(*paths::root() / "projects/p1");
  // The window ends once the test lets it, so the hook is armed before it dies.
  auto go = dir() / "go";
  // The result has two layers: the outer one fails on an error, and the inner one holds text to
  // show when the window could not be run. Success is therefore an outer value with nothing
  // inside.
  auto opened = session::open_window("act-1", cwd, {{"X", "hello there"}},
                                     "echo $X; while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done; exit 3");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FALSE(*opened) << **opened;
  // The first window made the shared session, with the configuration and the application's PATH.
  EXPECT_EQ(must({"show-options", "-gv", "history-limit"}), "50000");
  EXPECT_EQ(must({"show-environment", "-t", "=morvex-actions", "PATH"}), std::string("PATH=") + std::getenv("PATH"));
  auto names = tmux::list_windows();
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, std::vector<std::string>{"act-1"});

  // Watching arms the death hook and reports the pane as it is now. While the command runs, the
  // pane is not dead and its status is an empty string.
  auto first = tmux::watch_window("act-1", "p1", "card-1");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->id.front(), '%');
  EXPECT_FALSE((*first)->dead);
  EXPECT_EQ((*first)->status, "");
  // Watched as agent sessions are: a job of the server waits on the pane, so a pane exit tmux loses is reaped.
  int server = std::stoi(must({"display", "-p", "#{pid}"}));
  EXPECT_TRUE(wait_until([&] { return !testkit::children_running(server, "/proc/").empty(); }));
  testkit::write_file(go, "");
  auto log = state() / "projects/p1/events/card-1.jsonl";
  ASSERT_TRUE(wait_until([&] { return testkit::read_file(log).find("\"died\"") != std::string::npos; },
                         std::chrono::seconds(20)));
  std::string line = testkit::read_file(log);
  // The log line must carry the pane id reported by the first watch and the command's exit code,
  // 3.
  EXPECT_NE(line.find("\"window\":\"act-1\",\"pane\":\"" + (*first)->id + "\",\"status\":\"3\""), std::string::npos)
      << line;

  // Watching a window that has already ended still succeeds. It gives the same pane, now dead with
  // status "3", and the output can still be captured because the pane is kept.
  auto second = tmux::watch_window("act-1", "p1", "card-1");
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->id, (*first)->id);
  EXPECT_TRUE((*second)->dead);
  EXPECT_EQ((*second)->status, "3");
  auto dead = tmux::is_dead((*first)->id);
  ASSERT_TRUE(dead);
  EXPECT_TRUE(*dead);
  auto shown = tmux::capture(session::At{.window = "act-1"});
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_NE(shown->find("hello there"), std::string::npos) << *shown;

  // An unknown window is an empty inner result and not an error, so callers have to test both
  // layers.
  auto gone = tmux::watch_window("no-such", "p1", "card-1");
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(*gone);
}

TEST_F(Windows, ReopeningAWindowEndsItsProcesses) {
  std::string cwd = folder("w");
  // The trailing "; true" keeps the shell from replacing itself with sleep, so the window has at
  // least two processes to end.
  ASSERT_TRUE(session::open_window("w", cwd, {}, "sleep 100; true"));
  std::vector<std::string> old;
  // The shell starts its child a little after the window appears, so the tree is collected again
  // until both are there. The last collection is the one checked below.
  ASSERT_TRUE(wait_until([&] {
    old = tree("=morvex-actions:=w");
    return old.size() >= 2;
  }));
  auto again = session::open_window("w", cwd, {}, "sleep 50; true");
  ASSERT_TRUE(again && !*again);
  // Processes of the first run are checked one by one, since closing a window does not by itself
  // prove that its children are gone. The list then shows one window of that name, not two.
  for (const auto& pid : old) EXPECT_TRUE(wait_until([&] { return !testkit::alive(std::stoi(pid)); })) << pid;
  EXPECT_EQ(*tmux::list_windows(), std::vector<std::string>{"w"});
  auto live = tmux::has_window(std::nullopt, std::string("w"));
  ASSERT_TRUE(live);
  EXPECT_TRUE(*live);
  ASSERT_TRUE(tmux::kill_window(session::At{.window = "w"}));
  EXPECT_FALSE(*tmux::has_window(std::nullopt, std::string("w")));
}

TEST_F(Windows, FoldersOpenAsWrittenEvenWithFormatCharacters) {
  // tmux expands formats in a start folder, so this name would turn into another path if it were
  // passed on unescaped.
  std::string cwd = folder("a#{session_name}#b");
  auto out = dir() / "where";
  ASSERT_TRUE(session::open_window("w", cwd, {}, "pwd > '" + out.string() + "'"));
  ASSERT_TRUE(wait_until([&] { return !testkit::read_file(out).empty(); }));
  // pwd ends its output with a newline, and the shell reports the resolved path, hence canonical
  // on the expected side.
  EXPECT_EQ(testkit::read_file(out), fs::canonical(cwd).string() + "\n");
}

TEST_F(Windows, RefusalsCreateNothing) {
  std::string cwd = folder("w");
  auto missing = (dir() / "missing").string();
  // A missing folder is no failure of the call: the outer result succeeds and carries a message
  // for the user. Bad names and variables, in the table below, are real errors.
  auto text = session::open_window("w", missing, {}, "make");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(**text, "Running make failed:\n" + missing + " is not there.");
  struct Case {
    std::string window;
    tmux::Pairs env;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{{"a b", {}, "not a window name: a b"},
                                         {"", {}, "not a window name: "},
                                         {"w", {{"1X", "v"}}, "not an environment variable name: 1X"}}) {
    auto r = tmux::open_window(c.window, cwd, c.env, "true");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // An empty list shows that the refusals came before a session was made, not after.
  auto held = tmux::sessions_held();
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->empty());

  // The empty string is refused like the others: a pane id that is present but empty does not
  // count as absent.
  for (const std::string id : {"%", "12", "%1a", ""}) {
    auto dead = tmux::is_dead(id);
    ASSERT_FALSE(dead);
    EXPECT_EQ(dead.error(), "not a pane id: " + id);
    auto shown = tmux::capture(session::At{.run = id});
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "not a pane id: " + id);
  }
  // No card and no window: the shared session's first window.
  EXPECT_FALSE(*tmux::has_window(std::nullopt, std::nullopt));
  ASSERT_TRUE(session::open_window("w", cwd, {}, "sleep 30"));
  EXPECT_TRUE(*tmux::has_window(std::nullopt, std::nullopt));
  // A well-formed id of a running pane gives a plain false, in contrast to the errors above.
  EXPECT_FALSE(*tmux::is_dead(must({"list-panes", "-t", "=morvex-actions:=w", "-F", "#{pane_id}"})));
}

TEST_F(Windows, ASharedSessionNeverLandsInACardsSession) {
  std::string cwd = folder("w");
  // A card called "actions-x" has the session "morvex-actions-x", which tmux would match by prefix.
  must({"new-session", "-d", "-s", "morvex-actions-x", "sleep 60"});
  ASSERT_TRUE(session::open_window("w", cwd, {}, "sleep 30"));
  // tmux names the card's window after its command, sleep, which has no "w" in it, so finding that
  // letter would mean that the new window landed there.
  EXPECT_EQ(must({"list-windows", "-t", "=morvex-actions-x", "-F", "#{window_name}"}).find("w"), std::string::npos);
  EXPECT_EQ(*tmux::list_windows(), std::vector<std::string>{"w"});
}

// Shell tabs.

class Shells : public Windows {
 protected:
  // SHELL is fixed after the base set-up and restored before the base tear-down, so the override
  // lies wholly inside the life of the tmux fixture. The tests can then expect "/bin/sh -l" on any
  // machine.
  void SetUp() override {
    Windows::SetUp();
    shell_ = std::make_unique<ScopedEnv>("SHELL", "/bin/sh");
  }
  void TearDown() override {
    shell_.reset();
    Windows::TearDown();
  }
  // Makes "morvex-shell" afresh with windows of these names, in order. A session of its own keeps
  // the server up meanwhile.
  void hand_made(const std::vector<std::string>& names) {
    // has_session takes a card id, so "keep" asks for morvex-keep. Later calls in the same test
    // find it and skip this, as tmux refuses a second session of the same name.
    if (!tmux::has_session("keep").operator*()) must({"new-session", "-d", "-s", "morvex-keep", "sleep 100"});
    (void)tmux::tmux_on({"kill-session", "-t", "=morvex-shell"});
    // The first name has to create the session, and the rest are added to it. tmux allows equal
    // window names, which the tests on duplicates need.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i == 0)
        must({"new-session", "-d", "-s", "morvex-shell", "-n", names[i], "sleep 100"});
      else
        must({"new-window", "-d", "-t", "=morvex-shell:", "-n", names[i], "sleep 100"});
    }
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    std::istringstream in(must({"list-windows", "-t", "=morvex-shell", "-F", "#{window_name}"}));
    for (std::string n; std::getline(in, n);) out.push_back(n);
    return out;
  }
  // list_shells tidies the project's windows as it lists them, so calling this helper changes the
  // server's state.
  std::vector<std::uint32_t> tabs(const std::string& project) {
    auto listed = tmux::list_shells(project);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded here
    // and the check below avoids reading a missing list.
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::uint32_t> out;
    if (listed) {
      for (const auto& s : *listed) out.push_back(s.tab);
    }
    return out;
  }
  // Held by pointer so that the override can begin in SetUp and end in TearDown, not with the
  // fixture object itself.
  std::unique_ptr<ScopedEnv> shell_;
};

TEST_F(Shells, TidyingNumbersAndClosesWindows) {
  struct Case {
    std::vector<std::string> before;
    std::vector<std::uint32_t> tabs;
    std::vector<std::string> after;
  };
  // A window with the bare project name becomes tab 1 if that is free, otherwise one past the
  // highest: 1 and 3 give 4, while 2 and 3 give 1. Of two windows with the same name one stays. In
  // the last row "p-+5" counts as tab 5 and keeps its name, while "p-x" and the windows of pp and
  // q are left alone. Tabs come back sorted by number, not by window position.
  for (const auto& c : std::vector<Case>{
           {{"p-2", "p-2"}, {2}, {"p-2"}},
           {{"p-1", "p-3", "p"}, {1, 3, 4}, {"p-1", "p-3", "p-4"}},
           {{"p-2", "p-3", "p"}, {1, 2, 3}, {"p-2", "p-3", "p-1"}},
           {{"p"}, {1}, {"p-1"}},
           {{"p", "p"}, {1}, {"p-1"}},
           {{"q-1", "p-x", "p-+5", "pp-1", "q"}, {5}, {"q-1", "p-x", "p-+5", "pp-1", "q"}},
       }) {
    hand_made(c.before);
    // This call does the tidying, so it has to come before the window names are read.
    EXPECT_EQ(tabs("p"), c.tabs) << testing::PrintToString(c.before);
    EXPECT_EQ(names(), c.after) << testing::PrintToString(c.before);
  }
}

TEST_F(Shells, ADuplicateIsStoppedBeforeItGoes) {
  hand_made({"p-2", "p-2"});
  std::istringstream in(must({"list-panes", "-s", "-t", "=morvex-shell", "-F", "#{pane_pid}"}));
  std::vector<int> pids;
  for (int pid; in >> pid;) pids.push_back(pid);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(tabs("p"), std::vector<std::uint32_t>{2});
  // The earlier window survives, and the later one's process must end along with its window.
  EXPECT_TRUE(testkit::alive(pids[0]));
  EXPECT_TRUE(wait_until([&] { return !testkit::alive(pids[1]); }));
}

TEST_F(Shells, OpenReviveAndClose) {
  std::string a = folder("a"), b = folder("b");
  ASSERT_TRUE(session::open_shell("p", 1, a));
  // Tab numbers may have gaps: 3 is opened without a 2 and stays 3.
  ASSERT_TRUE(session::open_shell("p", 3, b));
  auto listed = tmux::list_shells("p");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].tab, 1u);
  EXPECT_EQ((*listed)[0].folder, a);
  EXPECT_EQ((*listed)[1].folder, b);
  EXPECT_EQ(must({"list-panes", "-t", "=morvex-shell:=p-1", "-F", "#{pane_start_command}"}), "/bin/sh -l");

  // A live tab keeps its first folder.
  ASSERT_TRUE(session::open_shell("p", 1, b));
  EXPECT_EQ((*tmux::list_shells("p"))[0].folder, a);

  // A dead tab revives in the folder of the new call.
  must({"send-keys", "-t", "=morvex-shell:=p-1", "exit", "Enter"});
  ASSERT_TRUE(wait_until([&] {
    return must({"list-panes", "-t", "=morvex-shell:=p-1", "-F", "#{pane_dead}"}) == "1";
  }));
  // A tab whose shell has exited is still listed with its old folder. Opening it again is what
  // changes the folder from a to b.
  EXPECT_EQ((*tmux::list_shells("p"))[0].folder, a);
  ASSERT_TRUE(session::open_shell("p", 1, b));
  EXPECT_EQ(must({"list-panes", "-t", "=morvex-shell:=p-1", "-F", "#{pane_dead}"}), "0");
  EXPECT_EQ((*tmux::list_shells("p"))[0].folder, b);
  // The recorded folder changes with the call, but the new shell's own working folder is read from
  // its process, so it is polled and compared as a resolved path.
  ASSERT_TRUE(wait_until([&] {
    return must({"list-panes", "-t", "=morvex-shell:=p-1", "-F", "#{pane_current_path}"}) == fs::canonical(b).string();
  }));

  ASSERT_TRUE(tmux::close_shell("p", 1));
  ASSERT_TRUE(tmux::close_shell("p", 7));  // no such tab
  EXPECT_EQ(tabs("p"), std::vector<std::uint32_t>{3});
  // Closing the last tab takes the session away as well; listing then gives no tabs and closing
  // again still succeeds.
  ASSERT_TRUE(tmux::close_shell("p", 3));
  EXPECT_EQ(tabs("p"), std::vector<std::uint32_t>{});
  ASSERT_TRUE(tmux::close_shell("p", 3));  // no session any more
}

TEST_F(Shells, AnEmptyShellVariableStartsALoginSh) {
  // This overrides the fixture's value for the one test. An empty SHELL must lead to the default
  // shell and not to an empty command.
  ScopedEnv empty("SHELL", "");
  ASSERT_TRUE(session::open_shell("p", 2, folder("a")));
  EXPECT_EQ(must({"list-panes", "-t", "=morvex-shell:=p-2", "-F", "#{pane_start_command}"}), "/bin/sh -l");
}

TEST_F(Shells, BadRequestsChangeNothing) {
  std::string a = folder("a");
  struct Case {
    std::string project;
    std::uint32_t tab;
    std::string cwd;
    std::string error;
  };
  // The third folder ends in a newline, an escape character, a quote and a backslash. The message
  // quotes and escapes them, so it stays on one printable line. The fourth shows that a missing
  // folder is an error for shells, where open_window returns text instead.
  for (const auto& c : std::vector<Case>{
           {"p", 0, a, "not a tab: 0"},
           {"p q", 1, a, "not a project id: p q"},
           {"p", 1, a + "\n\x1b\"\\", "not a folder: \"" + a + "\\n\\u{1b}\\\"\\\\\""},
           {"p", 1, a + "/missing", a + "/missing is not there."},
       }) {
    auto r = session::open_shell(c.project, c.tab, c.cwd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  auto closed = tmux::close_shell("p", 0);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "not a tab: 0");
  // None of the refused calls may have started a session, not even the shared shell one.
  EXPECT_TRUE(tmux::sessions_held()->empty());
}

// Held sessions of two state roots on one socket.

class Held : public Windows {
 protected:
  // A card session as the web interface starts it: MORVEX_EVENTS names its project's events folder.
  void card(const std::string& id, const fs::path& root) {
    must({"new-session", "-d", "-s", "morvex-" + id, "-e", "MORVEX_EVENTS=" + (root / "projects/p/events").string(),
          "sleep 100"});
  }
  fs::path log(const fs::path& root, const std::string& id) { return root / "projects/p/events" / (id + ".jsonl"); }
  // The filter compares the whole session name, so c1 would not also match c12. The answer is
  // tmux's creation time in whole seconds, which the test uses as the base for its log times.
  std::uint64_t created(const std::string& id) {
    return std::stoull(
        must({"list-sessions", "-f", "#{==:#{session_name},morvex-" + id + "}", "-F", "#{session_created}"}));
  }
};

TEST_F(Held, WorkingIsJudgedFromEachCardsOwnLog) {
  fs::path mine = fs::canonical(paths::root().operator*());
  card("c-new", mine);
  card("c-old", mine);
  card("c-empty", mine);
  card("c-work", mine);
  // The shared shell session carries the variable too, yet must not be counted as a card.
  must({"new-session", "-d", "-s", "morvex-shell", "-e", "MORVEX_EVENTS=" + (mine / "projects/p/events").string(),
        "sleep 100"});
  must({"new-session", "-d", "-s", "other", "sleep 100"});
  must({"new-session", "-d", "-s", "morvex-bare", "sleep 100"});  // no MORVEX_EVENTS: not ours
  auto line = [](std::uint64_t at, const std::string& type) {
    return "{\"at\":" + std::to_string(at) + ",\"morvex\":{\"type\":\"" + type + "\"}}\n";
  };
  // An interruption counts if it came after the session began. c-new was interrupted five seconds
  // after its start, so it is idle; c-old's entry is five seconds older than its session and says
  // nothing about it, so c-old counts as working.
  testkit::write_file(log(mine, "c-new"), line(created("c-new") + 5, "interrupted"));
  testkit::write_file(log(mine, "c-old"), line(created("c-old") - 5, "interrupted"));
  // Being newer than the session is not enough to make a card idle: "sent" leaves it working.
  // c-empty has no log at all and counts as working too.
  testkit::write_file(log(mine, "c-work"), line(created("c-work") + 5, "sent"));
  auto cards = tmux::working();
  ASSERT_TRUE(cards) << cards.error();
  EXPECT_EQ(*cards, (std::set<std::string>{"c-old", "c-empty", "c-work"}));
  // The argument lists cards to leave out of the count. Of the three working, leaving out c-old
  // and c-work gives 1, and the unknown "x" changes nothing.
  EXPECT_EQ(*session::working_elsewhere({}), 3u);
  EXPECT_EQ(*session::working_elsewhere({"c-old", "c-work", "x"}), 1u);
  EXPECT_EQ(*session::working_elsewhere({"c-old", "c-work", "c-empty"}), 0u);
}

TEST_F(Held, StopAllEndsOnlyThisRootsAgents) {
  fs::path mine = fs::canonical(paths::root().operator*());
  fs::path theirs = dir() / "other-root";
  card("c1", mine);
  card("c2", theirs);
  // The doubled and trailing slashes spell the same folder as for c1, so c3 must be stopped too;
  // comparing the paths as raw text would miss it.
  must({"new-session", "-d", "-s", "morvex-c3", "-e", "MORVEX_EVENTS=" + mine.string() + "//projects/p/events/",
        "sleep 100"});
  // This session points at the same root but is the shared one for actions and not an agent's, so
  // it has to survive.
  must({"new-session", "-d", "-s", "morvex-actions", "-e", "MORVEX_EVENTS=" + (mine / "projects/p/events").string(),
        "sleep 100"});
  ASSERT_TRUE(tmux::stop_all());
  auto held = tmux::sessions_held();
  ASSERT_TRUE(held);
  std::vector<std::string> left;
  for (const auto& h : *held) left.push_back(h.name);
  // Sorting frees the comparison from the order in which the sessions are listed. c2 remains
  // because its events folder lies under the other root.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"morvex-actions", "morvex-c2"}));
  // No server at all: nothing to stop, nothing working.
  (void)tmux::tmux_on({"kill-server"});
  EXPECT_TRUE(tmux::stop_all());
  EXPECT_TRUE(tmux::working()->empty());
}

}  // namespace
