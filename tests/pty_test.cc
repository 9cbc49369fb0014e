/*
 * Checks terminal panes at two levels. The first test feeds byte chunks to a pump and compares the
 * text given back for each read; the others open panes as clients of a real tmux server. There,
 * output is followed through recorded events, input through the file the pane's program writes,
 * and size through tmux's client list. All of these change some time after the call that causes
 * them, so the tests wait for a text or a condition before they go on.
 */
#include "pty.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/recorder.h"
#include "support/tmux_fixture.h"
#include "tmux.h"

namespace {

TEST(PtyPump, EmitsWholeCharactersAndDropsInvalidBytes) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> emitted;
  };
  const std::string smile = "\xF0\x9F\x98\x80";  // a 4-byte character
  // Each read has its own entry, so a read that only starts a character gives "". After C3 the "("
  // is no continuation byte (80 to BF), so C3 alone is dropped and "(" stays. ED A0 80 would be
  // U+D800, which UTF-8 forbids, so all three bytes go.
  for (const auto& c : std::vector<Case>{
           {{"ab", "c"}, {"ab", "c"}},
           {{"a" + smile.substr(0, 2), smile.substr(2) + "b"}, {"a", smile + "b"}},
           {{smile.substr(0, 1), smile.substr(1, 1), smile.substr(2)}, {"", "", smile}},
           {{"x\xFFy"}, {"xy"}},
           {{"a\xFF", "b"}, {"a", "b"}},                  // an invalid byte ending a read is not waited on
           {{"\xC3(", "z"}, {"(", "z"}},                  // a lead byte whose follower is not one
           {{"\xED\xA0\x80!"}, {"!"}},                    // a surrogate
           {{"\xE2\x82", "\xAC"}, {"", "\xE2\x82\xAC"}},  // the euro sign, split
       }) {
    // A new pump for each case, because unfinished bytes are carried from one feed to the next.
    pty::Pump pump;
    std::vector<std::string> got;
    for (const auto& r : c.reads) got.push_back(pump.feed(r));
    EXPECT_EQ(got, c.emitted);
  }
}

}  // namespace

// Panes on a real tmux server.
namespace {

namespace fs = std::filesystem;
using testkit::wait_until;

class Panes : public testkit::TmuxTest {
 protected:
  // A card session whose program reads its terminal raw and keeps every byte it gets.
  void raw_agent(const std::string& card) {
    input_ = dir() / (card + ".in");
    // RAW-READY is printed after stty, so a test that has seen it knows its typing will arrive
    // unchanged. The exec puts cat in the shell's place as the reader of the terminal.
    must({"new-session", "-d", "-s", "morvex-" + card, "-x", "80", "-y", "24",
          "sh -c 'stty raw -echo; echo RAW-READY; exec cat > " + input_.string() + "'"});
  }
  std::vector<std::string> clients() {
    std::vector<std::string> out;
    // Each line reads like "123 80x24 xterm-256color": the pid comes first so that stoi can take
    // it, and the spaces let a size be searched for whole.
    std::istringstream in(
        must({"list-clients", "-F", "#{client_pid} #{client_width}x#{client_height} #{client_termname}"}));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void TearDown() override {
    // Results are ignored because a test may have closed the pane already, which is an error here.
    for (const auto& id : opened_) (void)pty::pty_close(id);
    testkit::TmuxTest::TearDown();
  }
  Result<Ok> open(const std::string& id, const std::optional<std::string>& task,
                  const std::optional<pty::ShellAt>& shell = std::nullopt) {
    // Noted before the open, so teardown closes the pane even when an assertion ends the test
    // right after.
    opened_.push_back(id);
    return pty::pty_open(id, task, std::nullopt, shell, 80, 24);
  }
  fs::path input_;
  std::vector<std::string> opened_;
};

TEST_F(Panes, APaneStreamsTypesResizesAndCloses) {
  testkit::Recorder events;
  testkit::ScopedEnv nested("TMUX", "/tmp/elsewhere,1,0");  // the client must not think it is nested
  raw_agent("c1");
  ASSERT_TRUE(open("pane:1", "c1"));
  ASSERT_TRUE(events.wait_for("pty:pane:1", "RAW-READY"));
  ASSERT_EQ(clients().size(), 1u);
  EXPECT_NE(clients()[0].find(" 80x24 xterm-256color"), std::string::npos) << clients()[0];

  ASSERT_TRUE(pty::pty_write("pane:1", "h\xC3\xA9llo\r"));
  // Without raw mode the terminal would turn the carriage return into a line feed, and the file
  // would never match.
  EXPECT_TRUE(wait_until([&] { return testkit::read_file(input_) == "h\xC3\xA9llo\r"; })) << testkit::read_file(input_);

  ASSERT_TRUE(pty::pty_resize("pane:1", 100, 30));
  EXPECT_TRUE(wait_until([&] { return clients().size() == 1 && clients()[0].find(" 100x30 ") != std::string::npos; }));

  ASSERT_TRUE(pty::pty_close("pane:1"));
  EXPECT_TRUE(wait_until([&] { return clients().empty(); }));
  // Closing a pane ends only its client; the session and the program in it go on.
  EXPECT_TRUE(*tmux::has_session("c1"));
  for (const auto& r : {pty::pty_write("pane:1", "x"), pty::pty_resize("pane:1", 10, 10), pty::pty_close("pane:1")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no such pty");
  }
}

TEST_F(Panes, ASecondPaneEndsTheFirstsOutput) {
  testkit::Recorder events;
  raw_agent("c1");
  ASSERT_TRUE(open("a", "c1"));
  ASSERT_TRUE(events.wait_for("pty:a", "RAW-READY"));
  // The text starts with the client's pid, so two clients of the same size still differ.
  std::string first_client = clients().at(0);
  ASSERT_TRUE(open("b", "c1"));
  ASSERT_TRUE(wait_until([&] { return clients().size() == 1 && clients()[0] != first_client; }));
  // The first client ended by itself: its reader reaped it.
  int pid = std::stoi(first_client);
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
  // This is the last text the first pane should get. Counting before it arrived would make the
  // later comparison fail by chance.
  ASSERT_TRUE(events.wait_for("pty:a", "detached"));
  std::size_t before = events.texts("pty:a").size();
  must({"send-keys", "-t", "=morvex-c1:0", "-l", "MORE"});  // the raw cat shows nothing; tmux redraws
  ASSERT_TRUE(pty::pty_write("b", "typed"));
  EXPECT_TRUE(wait_until([&] { return testkit::read_file(input_).find("typed") != std::string::npos; }));
  EXPECT_EQ(events.texts("pty:a").size(), before);
  // Closing a pane whose client already ended succeeds.
  ASSERT_TRUE(pty::pty_close("a"));
}

TEST_F(Panes, ShellTabsAndBadAddresses) {
  testkit::Recorder events;
  // The window name "p-2" in this session is what ShellAt{"p", 2} leads to.
  must({"new-session", "-d", "-s", "morvex-shell", "-n", "p-2", "sh -c 'echo TAB-TWO; sleep 100'"});
  ASSERT_TRUE(open("shell:p:2", std::nullopt, pty::ShellAt{"p", 2}));
  EXPECT_TRUE(events.wait_for("pty:shell:p:2", "TAB-TWO"));
  struct Case {
    std::string id;
    std::optional<std::string> task;
    std::optional<pty::ShellAt> shell;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"a b", "c1", std::nullopt, "not a pty id: a b"},
           {"", "c1", std::nullopt, "not a pty id: "},
           {"x", "c 1", std::nullopt, "not a card id: c 1"},
           {"x", std::nullopt, pty::ShellAt{"p", 0}, "not a tab: 0"},
       }) {
    // Calls pty_open directly, as a refused id has nothing for teardown to close.
    auto r = pty::pty_open(c.id, c.task, std::nullopt, c.shell, 80, 24);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // The one client left is the shell tab's: none of the refused opens started another.
  EXPECT_EQ(clients().size(), 1u);
  // A missing target: the client says so on the pane and ends.
  ASSERT_TRUE(open("m", "nobody"));
  EXPECT_TRUE(events.wait_for("pty:m", "can't find session"));
}

}  // namespace
