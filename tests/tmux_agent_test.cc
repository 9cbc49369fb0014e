// Card agent sessions against real tmux, with a fake `claude` that records its argv and
// environment, turns on bracketed paste and copies its raw terminal input to a file.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <regex>

#include "session.h"
#include "support/temp.h"
#include "support/tmux_fixture.h"
#include "tmux.h"

namespace {

namespace fs = std::filesystem;
using testkit::ScopedEnv;
using testkit::wait_until;

constexpr const char* kFakeClaude = R"(#!/bin/sh
printf '%s\0' "$@" > "$FAKE_OUT/argv"
env -0 > "$FAKE_OUT/env"
pwd > "$FAKE_OUT/cwd"
[ -n "$FAKE_EXIT" ] && exit "$FAKE_EXIT"
stty raw -echo
printf '\033[?2004hREADY\r\n'
exec cat >> "$FAKE_OUT/input"
)";

std::vector<std::string> split0(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (auto z = text.find('\0'); z != std::string::npos; z = text.find('\0', from)) {
    out.push_back(text.substr(from, z - from));
    from = z + 1;
  }
  return out;
}

class CardSession : public testkit::TmuxTest {
 protected:
  void SetUp() override {
    TmuxTest::SetUp();
    fs::create_directories(bin());
    fs::create_directories(out());
    fs::create_directories(worktree());
    fs::create_directories(state() / "projects/p1");
    testkit::write_file(bin() / "claude", kFakeClaude);
    fs::permissions(bin() / "claude", fs::perms::owner_all);
    path_ = std::make_unique<ScopedEnv>("PATH", bin().string() + ":" + std::getenv("PATH"));
    testkit::write_file(dir() / "prompt", "Fix the 'bug' in $HOME");
  }
  void TearDown() override {
    TmuxTest::TearDown();
    path_.reset();
  }

  fs::path bin() const { return dir() / "bin"; }
  fs::path out() const { return dir() / "out"; }
  fs::path worktree() const { return dir() / "work tree #1"; }
  fs::path log() const { return fs::canonical(state()) / "projects/p1/events/c1.jsonl"; }

  tmux::StartRequest request() const {
    tmux::StartRequest r;
    r.task = "c1";
    r.project = "p1";
    r.agent = "claude";
    r.cwd = worktree().string();
    r.env = {{"FAKE_OUT", out().string()}, {"MORVEX_TASK", "c1"}};
    r.prepared = {{"settings", "/p/s.json"}, {"instructions", "/p/i.md"}, {"mcp", "/p/m.json"}};
    r.model = "opus";
    r.prompt_file = (dir() / "prompt").string();
    return r;
  }

  std::map<std::string, std::string> agent_env() const {
    std::map<std::string, std::string> env;
    for (auto& kv : split0(testkit::read_file(out() / "env"))) {
      auto eq = kv.find('=');
      env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    return env;
  }

  std::vector<std::string> log_types() const {
    std::vector<std::string> types;
    std::string text = testkit::read_file(log());
    std::regex type(R"re("type":"(\w+)")re");
    for (std::sregex_iterator it(text.begin(), text.end(), type), end; it != end; ++it) types.push_back((*it)[1]);
    return types;
  }

  // Starts the card's agent and waits until the fake reads its terminal raw.
  void start_ready(const tmux::StartRequest& r) {
    auto started = tmux::start_agent(r);
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(*started);
    ASSERT_TRUE(wait_until([&] {
      auto ran = tmux::tmux_on({"capture-pane", "-p", "-t", "=morvex-" + r.task + ":0"});
      return ran && ran->out.find("READY") != std::string::npos;
    }));
  }

  std::string input() const { return testkit::read_file(out() / "input"); }

  // Waits until the fake received exactly `want` after what it had before.
  void expect_input(const std::string& before, const std::string& want) {
    EXPECT_TRUE(wait_until([&] { return input().size() >= before.size() + want.size(); }));
    EXPECT_EQ(input(), before + want);
  }

 private:
  std::unique_ptr<ScopedEnv> path_;
};

TEST_F(CardSession, StartTypeInterruptAndKill) {
  start_ready(request());
  auto held = tmux::sessions_held();
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0].name, "morvex-c1");
  EXPECT_TRUE((*held)[0].live);
  EXPECT_TRUE(*tmux::has_session("c1"));
  EXPECT_TRUE(*session::has_agent("c1"));

  EXPECT_EQ(split0(testkit::read_file(out() / "argv")),
            (std::vector<std::string>{"--settings", "/p/s.json", "--append-system-prompt-file", "/p/i.md",
                                      "--mcp-config", "/p/m.json", "--model", "opus", "--", "Fix the 'bug' in $HOME"}));
  auto env = agent_env();
  EXPECT_EQ(env["CLAUDE_CODE_ADDITIONAL_DIRECTORIES_CLAUDE_MD"], "1");
  EXPECT_EQ(env["MORVEX_TASK"], "c1");
  EXPECT_EQ(env["PATH"], std::getenv("PATH"));
  EXPECT_TRUE(env.count("ANTHROPIC_API_KEY") && env["ANTHROPIC_API_KEY"].empty());
  EXPECT_EQ(testkit::read_file(out() / "cwd"), worktree().string() + "\n");
  EXPECT_EQ(log_types(), (std::vector<std::string>{"started"}));

  auto again = tmux::start_agent(request());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "duplicate session: morvex-c1");
  EXPECT_EQ(log_types(), (std::vector<std::string>{"started"}));

  // Typing: the lead literally, the text as one bracketed paste, then Enter.
  auto sent = session::send_text("c1", "p1", "first line\nsecond;", std::string("Follow this. "));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_FALSE(*sent);
  expect_input("", "Follow this. \x1b[200~first line\rsecond;\x1b[201~\r");
  EXPECT_EQ(log_types(), (std::vector<std::string>{"started", "sent"}));
  std::string before = input();
  ASSERT_TRUE(tmux::send_text("c1", ";", std::string("")));
  expect_input(before, "\x1b[200~;\x1b[201~\r");

  const std::string clear(8, '\x15');
  struct Style {
    unsigned style;
    std::string keys;
  } styles[] = {{0, "\x1b" + clear}, {1, clear + "\x03"}, {2, "\x1b\x1b" + clear}, {7, "\x1b\x1b" + clear}};
  for (const auto& s : styles) {
    before = input();
    ASSERT_TRUE(tmux::interrupt("c1", s.style));
    expect_input(before, s.keys);
  }
  struct Agent {
    std::optional<std::string> id;
    std::string keys;
  } agents[] = {{std::nullopt, "\x1b" + clear}, {"grok", clear + "\x03"}, {"opencode", "\x1b\x1b" + clear}};
  for (const auto& a : agents) {
    before = input();
    auto done = session::interrupt("c1", "p1", a.id);
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(*done);
    expect_input(before, a.keys);
  }
  EXPECT_EQ(session::interrupt("c1", "p1", std::string("gpt")).error(), "not an agent: gpt");
  EXPECT_EQ(log_types(), (std::vector<std::string>{"started", "sent", "interrupted", "interrupted", "interrupted"}));
  before = input();
  ASSERT_TRUE(tmux::send_text("c1", "z", std::nullopt));
  expect_input(before, "\x1b[200~z\x1b[201~\r");  // nothing of the refused interrupt arrived

  ASSERT_TRUE(tmux::kill_session("c1"));
  EXPECT_FALSE(*tmux::has_session("c1"));
  EXPECT_TRUE(tmux::sessions_held()->empty());
  EXPECT_TRUE(tmux::kill_session("c1"));
  auto gone = session::send_text("c1", "p1", "x", std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().rfind("tmux copy-mode exited 1\n", 0), 0u) << gone.error();
  EXPECT_EQ(log_types().size(), 5u);
}

// Paste markers in the text would end the paste early and type the rest as keys; long text once
// failed with tmux's "command too long".
TEST_F(CardSession, LongTextWithPasteMarkersArrivesAsOnePaste) {
  start_ready(request());
  std::string line(1000, 'x');
  std::string text, want;
  for (int i = 0; i < 100; ++i) {
    text += line + "\x1b[201~\n";
    want += line + "\r";
  }
  ASSERT_TRUE(tmux::send_text("c1", text, std::nullopt));
  expect_input("", "\x1b[200~" + want + "\x1b[201~\r");
}

TEST(PasteMarkers, AreRemovedWhereverTheyForm) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"plain", "plain"},
      {"a\x1b[201~b\nc", "ab\nc"},
      {"\x1b[200~x\x1b[201~", "x"},
      {"\x1b[20\x1b[201~1~tail", "tail"},  // the inner marker's removal forms an outer one
      {"\x1b[202~ and \x1b[A stay", "\x1b[202~ and \x1b[A stay"},
      {"\x1b[201", "\x1b[201"},
  };
  for (const auto& c : cases) EXPECT_EQ(tmux::without_paste_markers(c.text), c.want) << c.text;
}

TEST_F(CardSession, DeathIsLoggedAndTheNextStartReplacesTheDeadSession) {
  auto r = request();
  r.env.emplace_back("FAKE_EXIT", "3");
  r.resume = "";
  ASSERT_TRUE(tmux::start_agent(r));
  // The fake ends at once, in its server's first moments: the line must come all the same.
  ASSERT_TRUE(wait_until([&] { return testkit::read_file(log()).find("\"died\"") != std::string::npos; }));
  std::string text = testkit::read_file(log());
  EXPECT_TRUE(std::regex_search(
      text,
      std::regex(
          R"(\{"at":\d+,"morvex":\{"type":"died","window":"agent","pane":"%\d+","status":"3","signal":""\}\}\n$)")))
      << text;
  EXPECT_EQ(text.find("resume"), std::string::npos);
  EXPECT_FALSE(*tmux::has_session("c1"));
  auto held = tmux::sessions_held();
  ASSERT_EQ(held->size(), 1u);
  EXPECT_FALSE((*held)[0].live);

  r = request();
  r.resume = "conv-1";
  start_ready(r);
  EXPECT_TRUE(*tmux::has_session("c1"));
  auto argv = split0(testkit::read_file(out() / "argv"));
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 8, argv.end()),
            (std::vector<std::string>{"--resume", "conv-1", "--", "Fix the 'bug' in $HOME"}));
  EXPECT_NE(testkit::read_file(log()).find(R"("type":"started","id":")"), std::string::npos);
  EXPECT_TRUE(std::regex_search(testkit::read_file(log()),
                                std::regex(R"("type":"started","id":"[0-9a-f-]{36}","resume":true\}\}\n$)")));
}

// A caller that found no live session a moment ago starts in one client; tmux's refusal of a duplicate then cancels
// the start in the log and makes it again with the listing, which replaces a dead session and refuses a live one.
TEST_F(CardSession, ACallerThatFoundNoLiveSessionStartsInOneClient) {
  auto argv_log = dir() / "tmux-argv";
  auto r = request();
  r.no_session = true;
  r.env.emplace_back("FAKE_EXIT", "3");
  {
    ScopedEnv record("MORVEX_TMUX_ARGV_LOG", argv_log.string());
    ASSERT_TRUE(tmux::start_agent(r));
  }
  std::string text = testkit::read_file(argv_log);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  ASSERT_TRUE(wait_until([&] { return testkit::read_file(log()).find("\"died\"") != std::string::npos; }));
  EXPECT_FALSE(*tmux::has_session("c1"));

  r = request();
  r.no_session = true;
  start_ready(r);
  EXPECT_TRUE(*tmux::has_session("c1"));
  EXPECT_EQ(log_types(), (std::vector<std::string>{"started", "died", "started", "refused", "started"}));

  auto again = tmux::start_agent(r);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "duplicate session: morvex-c1");
  EXPECT_EQ(log_types(),
            (std::vector<std::string>{"started", "died", "started", "refused", "started", "started", "refused"}));
  auto newest = session::newest(log());
  ASSERT_TRUE(newest && *newest);
  EXPECT_EQ((*newest)->state, session::State::started);
  EXPECT_TRUE(*tmux::has_session("c1"));
}

TEST_F(CardSession, BadRequestsStartNothingAndLogNothing) {
  struct Case {
    std::function<void(tmux::StartRequest&)> change;
    std::string error;
  } cases[] = {
      {[](auto& r) { r.task = "../c1"; }, "not a card id: ../c1"},
      {[](auto& r) { r.project = "p 1"; }, "not a project id: p 1"},
      {[](auto& r) { r.agent = "gpt"; }, "not an agent: gpt"},
      {[](auto& r) { r.env.emplace_back("1X", "v"); }, "not an environment variable name: 1X"},
      {[](auto& r) { r.prepared.erase("mcp"); }, "a Claude Code session needs its MCP config"},
  };
  for (const auto& c : cases) {
    auto r = request();
    c.change(r);
    auto started = tmux::start_agent(r);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(log()));
  EXPECT_TRUE(tmux::sessions_held()->empty());
}

TEST_F(CardSession, FailedStartsAreCancelledInTheLog) {
  {
    ScopedEnv fail("MORVEX_TMUX_FAIL_BEFORE", std::string("duplicate session: morvex-c1"));
    auto started = tmux::start_agent(request());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "tmux new-session exited 1\nduplicate session: morvex-c1");
  }
  {
    ScopedEnv fail("MORVEX_TMUX_FAIL_BEFORE", std::string("server exploded"));
    auto started = tmux::start_agent(request());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "tmux new-session exited 1\nserver exploded");
  }
  EXPECT_EQ(log_types(), (std::vector<std::string>{"started", "refused", "started", "refused"}));
  auto newest = session::newest(log());
  ASSERT_TRUE(newest);
  EXPECT_FALSE(*newest);
  {
    ScopedEnv fail("MORVEX_TMUX_FAIL_AFTER", std::string("hook went wrong"));
    auto started = tmux::start_agent(request());
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(**started,
              "The agent started, but tmux could not finish setting up its session. If the agent dies, the card may "
              "not say so.\ntmux new-session exited 1\nhook went wrong");
  }
  EXPECT_EQ(log_types().back(), "started");
  EXPECT_TRUE(*tmux::has_session("c1"));
}

// A server that is already running takes the configuration in the client that makes the session: a start runs
// two tmux clients (the listing, then the session), not a third for the configuration alone.
TEST_F(CardSession, AStartIsTwoClientsAndARunningServerTakesTheConfiguration) {
  must({"new-session", "-d", "-s", "other", "sleep 60"});
  must({"set", "-g", "history-limit", "10"});
  auto argv_log = dir() / "tmux-argv";
  {
    ScopedEnv record("MORVEX_TMUX_ARGV_LOG", argv_log.string());
    start_ready(request());
  }
  std::string text = testkit::read_file(argv_log);
  // start_ready's own captures come after the start: only the clients before the first capture count.
  text = text.substr(0, text.find(std::string("capture-pane") + '\0'));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_EQ(must({"show", "-gv", "history-limit"}), "50000");
}

// tmux would run a single command text through the user's shell; the card's runs under sh.
TEST_F(CardSession, AgentRunsWhateverTheLoginShell) {
  testkit::write_file(bin() / "fishy", "#!/bin/sh\nexit 42\n");
  fs::permissions(bin() / "fishy", fs::perms::owner_all);
  ScopedEnv shell("SHELL", (bin() / "fishy").string());
  start_ready(request());
  EXPECT_EQ(agent_env()["MORVEX_TASK"], "c1");
}

TEST_F(CardSession, PathEntryOfTheRequestWinsAndRunsTheClient) {
  auto argv_log = dir() / "tmux-argv";
  ScopedEnv record("MORVEX_TMUX_ARGV_LOG", argv_log.string());
  auto r = request();
  std::string custom = bin().string() + ":/usr/bin:/bin";
  r.env.emplace_back("PATH", custom);
  start_ready(r);
  EXPECT_EQ(agent_env()["PATH"], custom);
  std::string text = testkit::read_file(argv_log);
  auto line = text.substr(0, text.find('\n'));
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    if (text.substr(at, end - at).find(std::string("new-session") + '\0') != std::string::npos)
      line = text.substr(at, end - at);
  }
  auto args = split0(line);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0], "PATH=" + custom);  // the client's own PATH
  auto app = std::find(args.begin() + 1, args.end(), "PATH=" + std::string(std::getenv("PATH")));
  auto own = std::find(args.begin() + 1, args.end(), "PATH=" + custom);
  ASSERT_NE(app, args.end());
  ASSERT_NE(own, args.end());
  EXPECT_LT(app, own);
  EXPECT_EQ(*(app - 1), "-e");
  EXPECT_EQ(*(own - 1), "-e");
}

// With API billing on, the key reaches the agent's environment but no command line.
TEST_F(CardSession, ApiKeyReachesTheAgentButNoCommandLine) {
  const std::string secret = "sk-ant-test-0123456789";
  testkit::write_file(state() / "active.json", R"({"passLevers":true})");
  ScopedEnv key("ANTHROPIC_API_KEY", secret);
  ScopedEnv url("ANTHROPIC_BASE_URL", std::string("https://proxy.example/v1;"));
  auto argv_log = dir() / "tmux-argv";
  ScopedEnv record("MORVEX_TMUX_ARGV_LOG", argv_log.string());
  // A caller's pair for a variable billing sets would put the key on the command line: it is dropped.
  auto r = request();
  r.env.emplace_back("ANTHROPIC_API_KEY", secret + "-caller");
  start_ready(r);

  auto env = agent_env();
  // Claude Code reads it through its apiKeyHelper; its own variable would make it ask about the key.
  EXPECT_EQ(env["MORVEX_ANTHROPIC_API_KEY"], secret);
  EXPECT_TRUE(env.count("ANTHROPIC_API_KEY") && env["ANTHROPIC_API_KEY"].empty());
  EXPECT_EQ(env["ANTHROPIC_BASE_URL"], "https://proxy.example/v1;");
  EXPECT_TRUE(env.count("ANTHROPIC_AUTH_TOKEN") && env["ANTHROPIC_AUTH_TOKEN"].empty());

  std::string clients = testkit::read_file(argv_log);
  EXPECT_NE(clients.find("new-session"), std::string::npos);
  EXPECT_EQ(clients.find(secret), std::string::npos);
  auto start = tmux::tmux_on({"display", "-p", "-t", "=morvex-c1:0", "#{pane_start_command}"});
  ASSERT_TRUE(start);
  EXPECT_EQ(start->out.find(secret), std::string::npos);
  EXPECT_NE(start->out.find("claude"), std::string::npos);
  DIR* proc = opendir("/proc");
  ASSERT_TRUE(proc);
  int seen = 0;
  while (auto* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    auto cmdline = testkit::read_file(fs::path("/proc") / e->d_name / "cmdline");
    ++seen;
    EXPECT_EQ(cmdline.find(secret), std::string::npos) << e->d_name << ": " << cmdline;
  }
  closedir(proc);
  EXPECT_GT(seen, 3);
  EXPECT_TRUE(fs::is_empty(fs::canonical(state()) / "keys"));  // the pane's shell removed the key file
  EXPECT_EQ(fs::status(fs::canonical(state()) / "keys").permissions(), fs::perms::owner_all);

  // The server keeps no API variable for later sessions: a shell started after the agent sees none.
  auto global = tmux::tmux_on({"show-environment", "-g"});
  ASSERT_TRUE(global);
  EXPECT_EQ(global->out.find("ANTHROPIC_"), std::string::npos) << global->out;
  EXPECT_EQ(global->out.find(secret), std::string::npos);
  EXPECT_NE(global->out.find("PATH="), std::string::npos);
  auto shell_env = dir() / "shell-env";
  auto shell =
      tmux::tmux_on({"new-session", "-d", "-s", "morvex-shell", "env > '" + shell_env.string() + "'; sleep 30"});
  ASSERT_TRUE(shell && shell->code == 0) << (shell ? shell->err : shell.error());
  ASSERT_TRUE(wait_until([&] { return testkit::read_file(shell_env).find("PATH=") != std::string::npos; }));
  EXPECT_EQ(testkit::read_file(shell_env).find("ANTHROPIC_"), std::string::npos);
}

}  // namespace
