/*
 * Exercises the tmux layer mostly against a live tmux server. The usual path is to build a session
 * with raw tmux commands through must(), call a tmux:: function, then ask the server, the file
 * system or the process table what came of it. Functions that build argument lists are checked as
 * plain strings, and several lists are also joined into one tmux call to show that they work
 * together. Panes, hooks and jobs run apart from the test, so their effects are polled with
 * wait_until before they are judged.
 */
#include "tmux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "paths.h"
#include "session.h"
#include "support/temp.h"
#include "support/tmux_fixture.h"

namespace {

namespace fs = std::filesystem;
using testkit::children_running;
using testkit::ScopedEnv;
using testkit::wait_until;

using Tmux = testkit::TmuxTest;

TEST_F(Tmux, WithoutAServerNothingIsHeldAndConfIsWritten) {
  auto held = tmux::sessions_held();
  // A missing server counts as an empty list and not as an error. The assertion has to stop the
  // test on failure, because the next line dereferences held.
  ASSERT_TRUE(held) << held.error();
  EXPECT_TRUE(held->empty());
  auto conf = tmux::conf();
  ASSERT_TRUE(conf) << conf.error();
  // conf() answers with a resolved path, so the expected side is resolved too; a temp folder
  // behind a symlink would otherwise make the same file compare unequal.
  EXPECT_EQ(*conf, fs::canonical(state()) / "tmux.conf");
  std::string text = testkit::read_file(*conf);
  // regex_match has to cover the whole text, so an extra, missing or reordered line fails. The
  // terminal name alone may vary, between tmux-256color and screen-256color.
  EXPECT_TRUE(std::regex_match(text, std::regex("set -g default-terminal \"(tmux|screen)-256color\"\n"
                                                "set -gu terminal-features\n"
                                                "set -ga terminal-features \",\\*:RGB\"\n"
                                                "set -g mouse on\n"
                                                "set -g history-limit 50000\n"
                                                "set -g status off\n"
                                                "set -s escape-time 0\n")))
      << text;
  tmux::kill_tree("=nothing:0");
  // Without a server, asking for a session gives a plain false, and ending one succeeds because
  // there is nothing left to end.
  EXPECT_FALSE(*tmux::has_session("c1"));
  EXPECT_TRUE(tmux::kill_session("c1"));
}

TEST_F(Tmux, AServerWithoutSessionsHoldsNothing) {
  // exit-empty is turned off while the session still lives, since a tmux server by default quits
  // with its last session. After the kill a server is still up but holds nothing, which is a
  // different case from having no server.
  must({"new-session", "-d", "-s", "only", "sleep 60", ";", "set", "-g", "exit-empty", "off"});
  must({"kill-session", "-t", "=only"});
  auto held = tmux::sessions_held();
  ASSERT_TRUE(held) << held.error();
  EXPECT_TRUE(held->empty());
  EXPECT_FALSE(*tmux::has_session("only"));
}

TEST_F(Tmux, ConfIsReadByARunningServer) {
  auto conf = tmux::conf();
  ASSERT_TRUE(conf);
  must({"-f", conf->string(), "new-session", "-d", "-s", "s1", "sleep 60"});
  // The limit is 50000 from the file, then 10 by hand. It can read 50000 again only if the second
  // conf() call makes the running server load the file; without this line the last check would
  // prove nothing.
  must({"set", "-g", "history-limit", "10"});
  ASSERT_TRUE(tmux::conf());
  EXPECT_EQ(must({"show", "-gv", "history-limit"}), "50000");
}

TEST_F(Tmux, HeldSessionsAreLiveWhenAnyPaneLives) {
  // remain-on-exit is set before the split, because the pane running true exits at once and would
  // otherwise vanish. The session ends up with one live and one dead pane.
  must({"new-session", "-d", "-s", "mixed", "sleep 60", ";", "set-window-option", "-t", "=mixed:0", "remain-on-exit",
        "on", ";", "split-window", "-t", "=mixed:0", "true"});
  must({"new-session", "-d", "-s", "dead", "true", ";", "set-window-option", "-t", "=dead:0", "remain-on-exit", "on"});
  ASSERT_TRUE(wait_until([&] {
    return must({"list-panes", "-a", "-F", "#{pane_dead}"}).find('1') != std::string::npos &&
           must({"list-panes", "-t", "=dead:0", "-F", "#{pane_dead}"}) == "1";
  }));
  auto held = tmux::sessions_held();
  ASSERT_TRUE(held) << held.error();
  ASSERT_EQ(held->size(), 2u);
  // The fixed indices rely on name order: dead comes before mixed although mixed was created
  // first.
  EXPECT_EQ((*held)[0].name, "dead");
  EXPECT_FALSE((*held)[0].live);
  EXPECT_EQ((*held)[1].name, "mixed");
  EXPECT_TRUE((*held)[1].live);
}

TEST_F(Tmux, NamesAndTargets) {
  EXPECT_EQ(*tmux::session("c1"), "morvex-c1");
  EXPECT_EQ(tmux::session("../x").error(), "not a card id: ../x");
  // The leading = makes tmux match a name exactly instead of by prefix. A card without a window
  // means window 0 of its session, and a window without a card means the shared actions session.
  EXPECT_EQ(*tmux::target("c1", std::nullopt), "=morvex-c1:0");
  EXPECT_EQ(*tmux::target("c1", "lint"), "=morvex-c1:=lint");
  EXPECT_EQ(*tmux::target(std::nullopt, "lint"), "=morvex-actions:=lint");
  // Both parts are bad here, and the error names the card, so the card id is checked before the
  // window name.
  EXPECT_EQ(tmux::target("a b", "x y").error(), "not a card id: a b");
  EXPECT_EQ(tmux::target(std::nullopt, "x y").error(), "not a window name: x y");
  // A shell tab's window is named project, dash, number, so tab 2 of web becomes web-2. Tab
  // numbers start at 1.
  EXPECT_EQ(*tmux::shell_target("web", 2), "=morvex-shell:=web-2");
  EXPECT_EQ(tmux::shell_target("web", 0).error(), "not a tab: 0");
}

TEST_F(Tmux, AddressesResolveToTargets) {
  struct Case {
    session::At at;
    std::string want;  // the target, or the error
  };
  // A given pane id is used as it stands and needs no window name. It has to be a percent sign
  // followed by digits alone, so "%", "12" and "%1a" are refused. The other rows follow the rules
  // for card and window names.
  const Case cases[] = {
      {{std::nullopt, "lint-c1", std::nullopt}, "=morvex-actions:=lint-c1"},
      {{"c1", "lint", std::nullopt}, "=morvex-c1:=lint"},
      {{std::nullopt, "", "%12"}, "%12"},
      {{std::nullopt, "", "%"}, "not a pane id: %"},
      {{std::nullopt, "", "12"}, "not a pane id: 12"},
      {{std::nullopt, "", "%1a"}, "not a pane id: %1a"},
      {{std::nullopt, "a b", std::nullopt}, "not a window name: a b"},
      {{"../c", "w", std::nullopt}, "not a card id: ../c"},
  };
  for (const auto& c : cases) {
    auto got = tmux::resolve(c.at);
    // The result and the error are folded into one string, so a row states either outcome in the
    // same field.
    EXPECT_EQ(got ? *got : got.error(), c.want);
  }
}

TEST_F(Tmux, ActionWindowsAreListedAndKilledWithTheirProcesses) {
  EXPECT_EQ(*tmux::list_windows(), std::vector<std::string>{});  // no server at all
  auto pid = dir() / "pid";
  // exec keeps the shell's pid, so the number written to the file is also the pid of the sleep
  // that later runs in the pane.
  must({"new-session", "-d", "-s", "morvex-actions", "-n", "lint-c1", "sh", "-c",
        "echo $$ > '" + pid.string() + "'; exec sleep 300"});
  must({"new-window", "-d", "-t", "morvex-actions:", "-n", "test-c1", "sleep 300"});
  // This name begins with lint-c1, so it would be lost too if lint-c1 were matched by prefix.
  must({"new-window", "-d", "-t", "morvex-actions:", "-n", "lint-c12", "sleep 300"});
  must({"new-session", "-d", "-s", "morvex-c1", "-n", "lint-c1", "sleep 300"});
  EXPECT_EQ(*tmux::list_windows(), (std::vector<std::string>{"lint-c1", "test-c1", "lint-c12"}));
  // The shell writes the file in its own time, and std::stoi throws on empty text, so the test
  // waits for content first.
  ASSERT_TRUE(wait_until([&] { return !testkit::read_file(pid).empty(); }));
  int shell = std::stoi(testkit::read_file(pid));

  EXPECT_TRUE(tmux::kill_window({std::nullopt, "lint-c1", std::nullopt}));
  EXPECT_TRUE(wait_until([&] { return !testkit::alive(shell); }));
  EXPECT_EQ(*tmux::list_windows(), (std::vector<std::string>{"test-c1", "lint-c12"}));
  EXPECT_TRUE(*tmux::has_session("c1"));  // the card's own window of that name is another window

  // Addressing test-c1 by its pane id shows that killing by pane takes the whole window off the
  // list, just as killing by name does.
  auto pane = must({"list-panes", "-t", "=morvex-actions:=test-c1", "-F", "#{pane_id}"});
  EXPECT_TRUE(tmux::kill_window({std::nullopt, "", pane}));
  EXPECT_TRUE(tmux::kill_window({std::nullopt, "gone", std::nullopt}));  // nothing to end
  EXPECT_EQ(*tmux::list_windows(), std::vector<std::string>{"lint-c12"});
  EXPECT_EQ(tmux::kill_window({std::nullopt, "", "12"}).error(), "not a pane id: 12");

  EXPECT_TRUE(tmux::kill_window({std::nullopt, "lint-c12", std::nullopt}));
  EXPECT_EQ(*tmux::list_windows(), std::vector<std::string>{});  // the session ended with its last window
}

TEST_F(Tmux, TargetsNeverReachAnotherCardByPrefix) {
  must({"new-session", "-d", "-s", "morvex-abc", "sleep 60"});
  EXPECT_TRUE(tmux::kill_session("ab"));  // no session "morvex-ab": nothing to end
  EXPECT_TRUE(*tmux::has_session("abc"));
  // Sending to a missing session fails, unlike killing one. The message is built from the tmux
  // subcommand, its exit status and its error output, and it names the exact session asked for
  // instead of falling through to morvex-abc.
  auto sent = tmux::send_text("ab", "hi", std::nullopt);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "tmux copy-mode exited 1\ncan't find session: morvex-ab");
}

TEST_F(Tmux, ArgumentFragments) {
  ScopedEnv path("PATH", std::string("/a:/b"));
  EXPECT_EQ(tmux::path_args(), (std::vector<std::string>{"-e", "PATH=/a:/b"}));
  {
    // An unset PATH still yields the -e pair, with an empty value, so callers get two arguments
    // either way.
    ScopedEnv none("PATH", std::nullopt);
    EXPECT_EQ(tmux::path_args(), (std::vector<std::string>{"-e", "PATH="}));
  }
  // Pairs keep the order they were given in, B before A. One bad name, as in the next check,
  // refuses the whole list and not just that pair.
  EXPECT_EQ(*tmux::env_args({{"B", "2"}, {"A", "1"}}), (std::vector<std::string>{"-e", "B=2", "-e", "A=1"}));
  EXPECT_EQ(tmux::env_args({{"A", "1"}, {"1X", "2"}}).error(), "not an environment variable name: 1X");
  // The fragment starts with a separate ";" argument, so it can be appended to another tmux
  // command and run in the same call.
  EXPECT_EQ(tmux::keep_args("t"),
            (std::vector<std::string>{";", "set-window-option", "-t", "t", "remain-on-exit", "on"}));
  EXPECT_EQ(tmux::folder_args("t", "/w"),
            (std::vector<std::string>{";", "set-window-option", "-t", "t", "@morvex_folder", "/w"}));
  // A nonzero code turns into an error made of the subcommand, the code and the trimmed error
  // output; code 0 gives the trimmed standard output instead.
  EXPECT_EQ(tmux::expect("send-keys", {.code = 1, .out = "", .err = " no pane \n"}).error(),
            "tmux send-keys exited 1\nno pane");
  EXPECT_EQ(*tmux::expect("x", {.code = 0, .out = "\n out \n"}), "out");
  EXPECT_TRUE(tmux::no_server("no server running on /tmp/x"));
  EXPECT_TRUE(tmux::no_server("error connecting to /tmp/x (No such file or directory)"));
  // A missing session means that a server did answer, so this text must not be taken for an absent
  // server.
  EXPECT_FALSE(tmux::no_server("can't find session: x"));
}

TEST_F(Tmux, ValuesEndingInASemicolonReachTmuxWhole) {
  // tmux reads a semicolon at the end of an argument as a command separator. Unescaped, "X=a;"
  // would lose its last character and cut the command in two, so the values are read back from the
  // server below.
  auto env = tmux::env_args({{"X", "a;"}, {"Y", ";"}});
  ASSERT_TRUE(env);
  std::vector<std::string> args = {"new-session", "-d", "-s", "semi"};
  args.insert(args.end(), env->begin(), env->end());
  args.push_back("sleep 60");
  for (auto& a : tmux::folder_args("=semi:0", "/w;")) args.push_back(a);
  must(args);
  EXPECT_EQ(must({"show-environment", "-t", "=semi", "X"}), "X=a;");
  EXPECT_EQ(must({"show-environment", "-t", "=semi", "Y"}), "Y=;");
  EXPECT_EQ(must({"show-options", "-wv", "-t", "=semi:0", "@morvex_folder"}), "/w;");
}

// The death hook writes its line even when the state root's path is full of shell and tmux syntax.
TEST_F(Tmux, DeathHookAppendsDiedLinesWithStatusOrSignal) {
  fs::path odd = dir() / "it's \"$HOME\" #{pane_id} `x`;";
  ScopedEnv home("MORVEX_HOME", odd.string());
  // Just the project folder is made here. The events folder below it, where the log is read later,
  // has to come from the code under test.
  fs::create_directories(odd / "projects/p1");
  // Either status or signal is filled, the other being empty: "exit 3" gives "3" and "", while a
  // shell killing itself with signal 9 gives "" and "9".
  struct Case {
    std::string window, command, status, signal;
  } cases[] = {
      {"w3", "exit 3", "3", ""},
      {"w9", "kill -9 $$", "", "9"},
  };
  // Each pane ends once the test lets it, after the one tmux call that armed its hook has returned.
  auto go = dir() / "go";
  for (const auto& c : cases) {
    std::string target = "=acts-" + c.window + ":=" + c.window;
    // arm_death returns arguments for a window that does not exist yet. They take effect when they
    // run after new-session in the joined call below, so the target string has to match the names
    // used there.
    auto death = tmux::arm_death(target, "p1", "c1", c.window);
    ASSERT_TRUE(death) << death.error();
    std::vector<std::string> args = {"new-session",
                                     "-d",
                                     "-s",
                                     "acts-" + c.window,
                                     "-n",
                                     c.window,
                                     "sh",
                                     "-c",
                                     "while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done; " + c.command};
    for (auto& a : tmux::keep_args(target)) args.push_back(a);
    args.insert(args.end(), death->begin(), death->end());
    // As every watched pane has: tmux 3.3a can lose a pane's exit, at any age; the watch job's end reaps it.
    for (auto& a : tmux::watch_death_args(target)) args.push_back(a);
    for (auto& a : tmux::reap_args()) args.push_back(a);
    must(args);
  }
  // Both panes poll for this one file, so a single write ends them both, after their hooks are in
  // place.
  testkit::write_file(go, "");
  auto log = fs::canonical(odd) / "projects/p1/events/c1.jsonl";
  // The limit only stops a hung run; the lines come as soon as the panes have died.
  ASSERT_TRUE(wait_until(
      [&] {
        // Counting newlines waits for two finished lines, so a half-written one is not judged.
        auto t = testkit::read_file(log);
        return std::count(t.begin(), t.end(), '\n') == 2;
      },
      std::chrono::seconds(120)))
      << testkit::read_file(log);
  // The time and the pane number differ from run to run, so they are replaced by fixed marks
  // before the lines are compared. The search below does not depend on which pane died first.
  std::string text = std::regex_replace(testkit::read_file(log), std::regex(R"("at":\d+,)"), R"("at":N,)");
  text = std::regex_replace(text, std::regex(R"("pane":"%\d+")"), R"("pane":"%P")");
  for (const auto& c : cases) {
    std::string line = R"({"at":N,"morvex":{"type":"died","window":")" + c.window + R"(","pane":"%P","status":")" +
                       c.status + R"(","signal":")" + c.signal + "\"}}\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
  EXPECT_EQ(tmux::arm_death("=x:0", "p1", "c1", "a b").error(), "not a window name: a b");
  EXPECT_EQ(tmux::arm_death("=x:0", "-p", "c1", "w").error(), "not a project id: -p");
}

// The job that lets the server reap a pane whose exit tmux lost: it waits as long as the pane runs, ends
// once the pane's process has exited, and shows nothing in the pane.
TEST_F(Tmux, DeathWatchLastsAsLongAsItsPane) {
  auto go = dir() / "go";
  std::vector<std::string> args = {"new-session",
                                   "-d",
                                   "-s",
                                   "w",
                                   "sh",
                                   "-c",
                                   "echo up; while [ ! -e '" + go.string() + "' ]; do sleep 0.1; done; exit 4"};
  for (auto& a : tmux::keep_args("=w:0")) args.push_back(a);
  for (auto& a : tmux::watch_death_args("=w:0")) args.push_back(a);
  must(args);
  int server = std::stoi(must({"display", "-p", "#{pid}"}));
  // The watch job is recognised among the server's child processes by the text "/proc/".
  auto watching = [&] { return !children_running(server, "/proc/").empty(); };
  ASSERT_TRUE(wait_until(watching));
  // The pause separates a job that waits for its pane from one that merely started and was about
  // to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(watching()) << "the job waits while the pane runs";
  testkit::write_file(go, "");
  // The pane can show status 4 only after the server has collected the exit of its process; the
  // watch job must then end as well.
  EXPECT_TRUE(wait_until([&] { return must({"display", "-p", "-t", "=w:0", "#{pane_dead_status}"}) == "4"; }));
  EXPECT_TRUE(wait_until([&] { return !watching(); }));
  std::string shown = must({"capture-pane", "-p", "-S", "-", "-t", "=w:0"});
  EXPECT_NE(shown.find("up\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("proc"), std::string::npos) << shown;
}

TEST_F(Tmux, KillTreeEndsEveryProcessOfLivePanes) {
  auto pids = dir() / "pids";
  // The background sleep's pid is written first and the shell's second, the order in which they
  // are read below. wait keeps the shell alive as the parent, so the pane holds a tree of two
  // processes.
  must({"new-session", "-d", "-s", "tree", "sh", "-c",
        "sleep 300 & echo $! > '" + pids.string() + "'; echo $$ >> '" + pids.string() + "'; wait", ";",
        "set-window-option", "-t", "=tree:0", "remain-on-exit", "on"});
  ASSERT_TRUE(wait_until([&] {
    auto t = testkit::read_file(pids);
    return std::count(t.begin(), t.end(), '\n') == 2;
  }));
  std::istringstream in(testkit::read_file(pids));
  int child = 0, shell = 0;
  in >> child >> shell;
  tmux::kill_tree("=tree:0");
  EXPECT_TRUE(wait_until([&] { return !testkit::alive(child) && !testkit::alive(shell); }));
  // remain-on-exit keeps the pane, so it can still be listed as dead: kill_tree ends the processes
  // and leaves the window standing.
  EXPECT_TRUE(wait_until([&] { return must({"list-panes", "-t", "=tree:0", "-F", "#{pane_dead}"}) == "1"; }));
}

TEST_F(Tmux, BinaryIsTheCopyBesideTheExecutable) {
  auto exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(*tmux::beside_exe(), exe.parent_path() / "morvex-tmux");
  EXPECT_EQ(*tmux::binary(), exe.parent_path() / "morvex-tmux");
  EXPECT_EQ(*session::tmux_binary(), (exe.parent_path() / "morvex-tmux").string());
}

TEST_F(Tmux, StagingCopiesWhenTheStampDiffers) {
  // canonical needs an existing path, so the parent is resolved and the state folder's name is
  // added by hand.
  auto bin = fs::canonical(state().parent_path()) / "state" / "bin";
  auto copy = tmux::copy_under_root();
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(*copy, bin / "morvex-tmux");
  EXPECT_EQ(testkit::read_file(bin / "morvex-tmux.version"), MORVEX_VERSION);
  EXPECT_EQ(testkit::read_file(*copy), testkit::read_file(*tmux::beside_exe()));
  EXPECT_NE(fs::status(*copy).permissions() & fs::perms::owner_exec, fs::perms::none);

  struct stat first, again;
  // A copy put in place as a new file would get another inode, so equal numbers show that the
  // second call left the file alone.
  ASSERT_EQ(stat(copy->c_str(), &first), 0);
  ASSERT_TRUE(tmux::copy_under_root());
  ASSERT_EQ(stat(copy->c_str(), &again), 0);
  EXPECT_EQ(first.st_ino, again.st_ino);  // a matching stamp keeps the copy

  // One added newline is enough to make the stamp differ. The copy is spoiled as well, so that
  // matching contents afterwards prove it was staged again.
  testkit::write_file(bin / "morvex-tmux.version", std::string(MORVEX_VERSION) + "\n");
  testkit::write_file(*copy, "old");
  ASSERT_TRUE(tmux::copy_under_root());
  EXPECT_EQ(testkit::read_file(bin / "morvex-tmux.version"), MORVEX_VERSION);
  EXPECT_EQ(testkit::read_file(*copy), testkit::read_file(*tmux::beside_exe()));

  // With APPIMAGE set, binary() picks the staged copy under the state root instead of the one
  // beside the executable.
  ScopedEnv appimage("APPIMAGE", std::string("/x.AppImage"));
  EXPECT_EQ(*tmux::binary(), *copy);
}

TEST_F(Tmux, StagingFailsWhereNoFolderCanBeMade) {
  // A plain file stands where a parent folder is needed, so creating the state root fails with
  // ENOTDIR, and the error names the root that could not be made.
  testkit::write_file(dir() / "file", "x");
  ScopedEnv home("MORVEX_HOME", (dir() / "file" / "state").string());
  auto copy = tmux::copy_under_root();
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error(), paths::sys_error(dir() / "file" / "state", ENOTDIR));
}

}  // namespace
