/*
 * Checks how a command table decodes or refuses a call's JSON arguments, and on which thread and
 * in what order bodies, answers and clean-up run. A call goes into dispatch, which finds the
 * command by name, gives its body an Args reader and passes the Reply to a callback; call_here
 * returns the Reply directly. The event sink, the main-thread hook and the environment hold
 * outlast a single call, so the tests that set them also put them back.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "environment.h"
#include "plugins/serve.h"
#include "runtime.h"
#include "take.h"

namespace {

using commands::Args;
using commands::Call;
using commands::Reply;
using commands::Runs;
using json = nlohmann::ordered_json;

// A table whose commands echo what they decoded, so each case shows the decoder's work.
commands::Table sample() {
  commands::Table t;
  t.add("quit_waiting", Runs::main, [](Args& a) -> Reply {
    auto waiting = a.opt_text("waiting");
    // A reader such as opt_text returns something even when the argument is bad and records the
    // failure in a, so the check comes after the reads and before their values are used.
    if (!a) return a.error();
    return waiting ? json(*waiting) : json("none");
  });
  t.add("open_shell", Runs::main, [](Args& a) -> Reply {
    auto project = a.text("project");
    auto tab = a.tab("tab");
    auto cwd = a.text("cwd");
    // One check after several reads is enough, because the first failure is the one kept: with
    // only a too large tab given, the answer names the missing project, which is read first.
    if (!a) return a.error();
    return json{{"project", project}, {"tab", tab}, {"cwd", cwd}};
  });
  // The keys are read in this fixed order and the first failure wins, so a case that aims at one
  // key must give good values for those before it. The case for a bad list therefore also passes
  // flag, number, port and size.
  t.add("typed", Runs::main, [](Args& a) -> Reply {
    json out;
    out["flag"] = a.flag("flag");
    out["number"] = a.number("number");
    out["port"] = a.port("port");
    out["size"] = a.size("size");
    out["list"] = a.list("list");
    out["map"] = a.map("map");
    out["object"] = a.object("object");
    if (!a) return a.error();
    return out;
  });
  // A missing key and a null both read as absent, but a value of the wrong shape is still an
  // error. The ifs test for presence, not for the value, so a false flag and port 0 do reach the
  // output.
  t.add("optional", Runs::main, [](Args& a) -> Reply {
    json out = json::object();
    if (auto v = a.opt_list("list")) out["list"] = *v;
    if (auto v = a.opt_map("map")) out["map"] = *v;
    if (auto v = a.opt_port("port")) out["port"] = *v;
    if (auto v = a.opt_flag("flag")) out["flag"] = *v;
    if (!a) return a.error();
    return out;
  });
  t.add("fails", Runs::main, [](Args&) -> Reply { return Err("/nowhere: No such file or directory"); });
  t.add("nothing", Runs::main, [](Args&) -> Reply { return json(); });
  return t;
}

// Flattens a reply to one string, so that results and refusals compare alike. A null result reads
// "ok null", distinct from an error.
std::string answer(const Reply& r) { return r ? "ok " + r->dump() : "error " + r.error(); }

TEST(Commands, DecodesOrRefusesWithTheSentence) {
  const auto t = sample();
  // The rows pin the edges of each range: port 65535 passes and 65536 is refused, tab stops at
  // 4294967295. An unknown key such as extra is ignored, and arguments given as an array read as
  // having no keys.
  struct Case {
    const char* name;
    json args;
    std::string want;
  } cases[] = {
      {"quit_waitin", json::object(), "error Command quit_waitin not found"},
      {"", json::object(), "error Command  not found"},
      {"plugin:fs|read_text_file", json::object(), "error Command plugin:fs|read_text_file not found"},
      {"quit_waiting", json::object(), "ok \"none\""},
      {"quit_waiting", {{"waiting", nullptr}}, "ok \"none\""},
      {"quit_waiting", {{"waiting", "card a"}}, "ok \"card a\""},
      {"quit_waiting",
       {{"waiting", 3}},
       "error invalid args `waiting` for command `quit_waiting`: invalid type: integer `3`, expected a string"},
      {"open_shell",
       {{"project", "p"}, {"tab", 2}, {"cwd", "/w"}, {"extra", true}},
       R"(ok {"project":"p","tab":2,"cwd":"/w"})"},
      {"open_shell",
       {{"project", "p"}, {"tab", "2"}, {"cwd", "/w"}},
       "error invalid args `tab` for command `open_shell`: invalid type: string \"2\", expected an integer from 0 "
       "to 4294967295"},
      {"open_shell",
       {{"tab", 4294967296}},
       "error invalid args `project` for command `open_shell`: command open_shell missing required key project"},
      {"open_shell",
       {{"project", "p"}, {"tab", 4294967296}},
       "error invalid args `tab` for command `open_shell`: invalid value: integer `4294967296`, expected an "
       "integer from 0 to 4294967295"},
      {"open_shell",
       {{"project", "p"}, {"tab", -1}, {"cwd", "/w"}},
       "error invalid args `tab` for command `open_shell`: invalid value: integer `-1`, expected an integer from 0 "
       "to 4294967295"},
      {"open_shell",
       {{"project", nullptr}},
       "error invalid args `project` for command `open_shell`: invalid type: null, expected a string"},
      {"open_shell",
       {{"project", "p"}, {"tab", 1}},
       "error invalid args `cwd` for command `open_shell`: command open_shell missing required key cwd"},
      {"open_shell", json::array(),
       "error invalid args `project` for command `open_shell`: command open_shell missing required key project"},
      {"typed",
       {{"flag", true},
        {"number", 1.5},
        {"port", 65535},
        {"size", 0},
        {"list", {"a", "b"}},
        {"map", {{"K", "v"}}},
        {"object", {{"x", 1}}}},
       R"(ok {"flag":true,"number":1.5,"port":65535,"size":0,"list":["a","b"],"map":{"K":"v"},"object":{"x":1}})"},
      {"typed",
       {{"flag", "yes"}},
       "error invalid args `flag` for command `typed`: invalid type: string \"yes\", expected a boolean"},
      {"typed",
       {{"flag", true}, {"number", "1"}},
       "error invalid args `number` for command `typed`: invalid type: string \"1\", expected a number"},
      {"typed",
       {{"flag", true}, {"number", 1}, {"port", 65536}},
       "error invalid args `port` for command `typed`: invalid value: integer `65536`, expected an integer from 0 "
       "to 65535"},
      {"typed",
       {{"flag", true}, {"number", 1}, {"port", 80.5}},
       "error invalid args `port` for command `typed`: invalid type: floating point `80.5`, expected an integer "
       "from 0 to 65535"},
      {"typed",
       {{"flag", true}, {"number", 1}, {"port", 80}, {"size", 24}, {"list", {"a", 2}}},
       "error invalid args `list` for command `typed`: invalid type: integer `2`, expected a string"},
      {"typed",
       {{"flag", true}, {"number", 1}, {"port", 80}, {"size", 24}, {"list", "a"}},
       "error invalid args `list` for command `typed`: invalid type: string \"a\", expected a list of strings"},
      {"typed",
       {{"flag", true}, {"number", 1}, {"port", 80}, {"size", 24}, {"list", json::array()}, {"map", {{"K", 1}}}},
       "error invalid args `map` for command `typed`: invalid type: integer `1`, expected a string"},
      {"typed",
       {{"flag", true},
        {"number", 1},
        {"port", 80},
        {"size", 24},
        {"list", json::array()},
        {"map", json::object()},
        {"object", {1, 2}}},
       "error invalid args `object` for command `typed`: invalid type: sequence, expected a JSON object"},
      {"optional", {{"list", nullptr}, {"map", nullptr}, {"port", nullptr}}, "ok {}"},
      {"optional", {{"list", {"x"}}, {"flag", false}}, R"(ok {"list":["x"],"flag":false})"},
      {"optional", {{"map", {{"A", "1"}}}, {"port", 0}}, R"(ok {"map":{"A":"1"},"port":0})"},
      {"optional",
       {{"list", {"x", nullptr}}},
       "error invalid args `list` for command `optional`: invalid type: null, expected a string"},
      {"fails", json::object(), "error /nowhere: No such file or directory"},
      {"nothing", json::object(), "ok null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    std::optional<Reply> got;
    // The callback writes to a local by reference, which works only because a main command answers
    // before dispatch returns.
    commands::dispatch(t, Call{c.name, c.args, "main"}, [&](Reply r) { got = std::move(r); });
    ASSERT_TRUE(got) << "a main command answers before dispatch returns";
    EXPECT_EQ(answer(*got), c.want);
  }
}

TEST(Commands, ABodyRunsOnlyWithGoodArguments) {
  commands::Table t;
  int runs = 0;
  t.add("asks_queued", Runs::main, [&](Args& a) -> Reply {
    auto queued = a.object("queued");
    // The owning module's own check words its refusal like the decoder.
    for (const auto& [project, asks] : queued.items())
      if (!asks.is_array()) a.fail("queued", "invalid type: map, expected a list of ask ids");
    // This check has to follow the loop, so that it sees a refusal the loop recorded as well as
    // one from the decoder.
    if (!a) return a.error();
    ++runs;
    return json();
  });
  // The braces decide the JSON shape: {"a"} becomes an array and passes the check, while {{"x",
  // 1}} in the next call becomes an object and is refused. Only the first call gets as far as
  // counting a run.
  EXPECT_EQ(answer(commands::call_here(t, {"asks_queued", {{"queued", {{"p", {"a"}}}}}})), "ok null");
  EXPECT_EQ(answer(commands::call_here(t, {"asks_queued", {{"queued", {{"p", {{"x", 1}}}}}}})),
            "error invalid args `queued` for command `asks_queued`: invalid type: map, expected a list of ask ids");
  EXPECT_EQ(runs, 1);
}

TEST(Commands, AForgottenCheckStillRefuses) {
  commands::Table t;
  // The body returns a result without looking at a. The failure recorded by the read still wins
  // over that result.
  t.add("careless", Runs::main, [](Args& a) -> Reply { return json(a.text("id")); });
  EXPECT_EQ(answer(commands::call_here(t, {"careless", json::object()})),
            "error invalid args `id` for command `careless`: command careless missing required key id");
}

TEST(Commands, ChannelArgumentsTalkBackToTheCallingWindow) {
  // The command is a worker, so the sink may be called from another thread than the test's; the
  // lock guards seen. Each entry is written as text to keep the order of events and channel
  // messages in one list.
  struct Recorder : events::Sink {
    std::mutex lock;
    std::vector<std::string> seen;
    void emit(std::string_view name, const json& payload) override {
      std::lock_guard hold(lock);
      seen.push_back("event " + std::string(name) + " " + payload.dump());
    }
    void send(const events::Channel& c, const json& message) override {
      std::lock_guard hold(lock);
      seen.push_back("channel " + c.window + "/" + std::to_string(c.id) + " " + message.dump());
    }
  };
  auto sink = std::make_shared<Recorder>();
  events::install(sink);
  commands::Table t;
  t.add("install_update", Runs::worker, [](Args& a) -> Reply {
    // The page passes only the number, as {"$channel": 7}. The window comes from the call itself,
    // so the message is addressed to panel/7.
    auto on_event = a.channel("onEvent");
    if (!a) return a.error();
    events::send(on_event, {{"event", "Finished"}});
    events::emit("turns");
    return json();
  });
  std::promise<Reply> done;
  commands::dispatch(t, {"install_update", {{"onEvent", {{"$channel", 7}}}}, "panel"},
                     [&](Reply r) { done.set_value(std::move(r)); });
  // Waiting for the answer comes before reading seen without the lock: the body has sent both
  // messages by the time it returns its reply.
  EXPECT_EQ(answer(done.get_future().get()), "ok null");
  EXPECT_EQ(sink->seen, (std::vector<std::string>{R"(channel panel/7 {"event":"Finished"})", "event turns null"}));
  EXPECT_EQ(answer(commands::call_here(t, {"install_update", {{"onEvent", "7"}}})),
            "error invalid args `onEvent` for command `install_update`: invalid type: string \"7\", expected a "
            "channel");
  // Takes the recorder out again, so that events from later tests do not go to it.
  events::install(nullptr);
}

// Worker commands block for seconds in real life (git, probes); one must never hold up another,
// nor a main command.
TEST(Commands, ABlockedWorkerDelaysNoOtherCall) {
  commands::Table t;
  std::mutex lock;
  std::condition_variable cv;
  int released = 0;
  // Atomic because both blocked workers count themselves before they take the lock.
  std::atomic<int> blocked{0};
  t.add("blocks", Runs::worker, [&](Args&) -> Reply {
    ++blocked;
    std::unique_lock hold(lock);
    // The predicate covers a worker that gets here only after the release: it sees released set
    // and does not sleep.
    cv.wait(hold, [&] { return released > 0; });
    return json("late");
  });
  t.add("quick", Runs::worker, [](Args& a) -> Reply {
    auto n = a.number("n");
    if (!a) return a.error();
    return json(n);
  });
  t.add("main_quick", Runs::main, [](Args&) -> Reply { return json("now"); });

  std::promise<Reply> slow1, slow2;
  commands::dispatch(t, {"blocks"}, [&](Reply r) { slow1.set_value(std::move(r)); });
  commands::dispatch(t, {"blocks"}, [&](Reply r) { slow2.set_value(std::move(r)); });

  // Many quick calls at once, each with its own answer, while both blocked calls still wait.
  constexpr int kQuick = 20;
  // Sized once up front, so the promises stay in place while the callbacks refer to them.
  std::vector<std::promise<Reply>> quick(kQuick);
  // i is captured by value, since the loop moves on before a worker answers; by reference, answers
  // would land in the wrong promise.
  for (int i = 0; i < kQuick; ++i)
    commands::dispatch(t, {"quick", {{"n", i}}}, [&, i](Reply r) { quick[i].set_value(std::move(r)); });
  for (int i = 0; i < kQuick; ++i) {
    auto f = quick[i].get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // number reads every value as a double, so 3 comes back as 3.0 and the expected text is built
    // from a double too.
    EXPECT_EQ(answer(f.get()), "ok " + json(double(i)).dump());
  }
  std::optional<Reply> now;
  commands::dispatch(t, {"main_quick"}, [&](Reply r) { now = std::move(r); });
  EXPECT_EQ(answer(*now), "ok \"now\"");

  auto f1 = slow1.get_future(), f2 = slow2.get_future();
  // A zero wait only looks at the state: the first blocked call has not answered although all the
  // quick ones have.
  EXPECT_EQ(f1.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  {
    // Set under the lock, so that a worker between testing the predicate and going to sleep cannot
    // miss the wake-up.
    std::lock_guard hold(lock);
    released = 1;
  }
  cv.notify_all();
  EXPECT_EQ(answer(f1.get()), "ok \"late\"");
  EXPECT_EQ(answer(f2.get()), "ok \"late\"");
  EXPECT_EQ(blocked.load(), 2);
  // An answer arrives before its worker is wholly done, so the workers are drained before the
  // table, mutex and condition variable they refer to go away.
  runtime::drain();
}

// A body's clean-up runs on the body's thread after the answer was handed on, whichever way the call ran; a call
// made inside a body runs its own at its own end; outside a call it runs at once.
TEST(Commands, CleanUpRunsAfterTheAnswer) {
  std::mutex m;
  std::vector<std::string> log;
  auto note = [&](std::string what) {
    // Worker bodies and their clean-up add to the log from another thread than the test's.
    std::lock_guard l(m);
    log.push_back(std::move(what));
  };
  commands::Table t;
  auto body = [&](Args&) -> Reply {
    // Taken inside the body and copied into the clean-up, which compares it with the thread it
    // runs on itself.
    const auto here = std::this_thread::get_id();
    commands::after_answer(
        [&, here] { note(std::this_thread::get_id() == here ? "later, same thread" : "later, elsewhere"); });
    note("body");
    return json(1);
  };
  t.add("on_main", Runs::main, body);
  t.add("on_worker", Runs::worker, body);
  // The inner call's clean-up must run before call_here returns, and the outer one's must wait. If
  // both shared one list, "later, same thread" would come after "outer body" or even after the
  // answer.
  t.add("nested", Runs::main, [&](Args&) -> Reply {
    commands::after_answer([&] { note("outer later"); });
    commands::call_here(t, {"on_main"});
    note("outer body");
    return json(2);
  });
  struct Case {
    const char* name;
    std::vector<std::string> expected;
  } cases[] = {
      {"on_main", {"body", "answer", "later, same thread"}},
      {"on_worker", {"body", "answer", "later, same thread"}},
      {"nested", {"body", "later, same thread", "outer body", "answer", "outer later"}},
  };
  for (const auto& c : cases) {
    log.clear();
    commands::dispatch(t, {c.name}, [&](Reply) { note("answer"); });
    // The worker's clean-up comes after its answer, so waiting for the answer alone would read the
    // log too early. After the drain nothing else writes to it.
    runtime::drain();
    EXPECT_EQ(log, c.expected) << c.name;
  }
  log.clear();
  // call_here runs even a worker command to its end before returning. There is no callback, hence
  // no "answer" entry, and the clean-up is already logged when "returned" is added.
  ASSERT_TRUE(commands::call_here(t, {"on_worker"}));
  note("returned");
  EXPECT_EQ(log, (std::vector<std::string>{"body", "later, same thread", "returned"}));
  log.clear();
  commands::after_answer([&] { note("at once"); });
  EXPECT_EQ(log, std::vector<std::string>{"at once"});
}

TEST(Commands, TheProcessTableServesTheHostFacts) {
  commands::Table t;
  commands::register_all(t);
  for (const char* name : {"machine_os", "bundle_kind", "mcp_server", "billing_env", "owns_agents", "machine_agents"})
    EXPECT_NE(t.find(name), nullptr) << name;
  // A name the table does not hold is answered with "not found", so this pins that allow_dir
  // cannot be called through it.
  EXPECT_EQ(t.find("allow_dir"), nullptr);
}

}  // namespace

TEST(Commands, FileAndPathOperationsDoNotWaitForTheLoginShell) {
  // While the login shell's PATH is being settled, file and path operations (and a start without a demo take)
  // answer; a command that may read PATH or start children waits for it.
  commands::Table own;
  // Added without an Env argument, so it takes the default and waits for the environment. It is
  // the counterpart to the cases below, which must not wait.
  own.add("settled", Runs::worker, [](Args&) -> Reply { return json("settled"); });
  take::register_commands(own);
  // The hold has to be in place before the dispatch, or the command would run at once and prove
  // nothing.
  environment::hold();
  std::promise<Reply> waiting;
  commands::dispatch(own, {"settled"}, [&](Reply r) { waiting.set_value(std::move(r)); });
  struct Case {
    const commands::Table& table;
    Call call;
  };
  const Case cases[] = {
      {plugins::table(), {"plugin:fs|exists", {{"path", "/tmp"}}, "main"}},
      {plugins::table(), {"plugin:fs|read_dir", {{"path", "/tmp"}}, "main"}},
      {plugins::table(), {"plugin:path|resolve_directory", {{"directory", "home"}}, "main"}},
      {own, {"demo_take", json::object(), "main"}},
  };
  for (const auto& c : cases) {
    // From a thread of its own: a main-thread command that waited would hang the test rather than fail it.
    auto answered = std::async(std::launch::async, [&] {
      std::promise<Reply> got;
      commands::dispatch(c.table, c.call, [&](Reply r) { got.set_value(std::move(r)); });
      // Waiting here keeps the promise alive until the callback has filled it, and makes the outer
      // future ready only once the answer is in.
      return got.get_future().get();
    });
    EXPECT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.call.name;
  }
  auto settled = waiting.get_future();
  // Shows that the hold was still in force while the other calls were answered; otherwise their
  // quick answers would say nothing.
  EXPECT_EQ(settled.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  environment::release();
  EXPECT_EQ(answer(settled.get()), "ok \"settled\"");
  runtime::drain();
}

TEST(Commands, AMainCommandWaitingForTheLoginShellHoldsUpNoOtherCall) {
  // The window's main thread carries every call and reply: a main command that needs the settled environment waits
  // off it, and such commands then run on it in the order they came; one that needs none runs at once.
  commands::Table t;
  // Neither list has a lock: the dispatching thread writes to them first, and the test's thread
  // only touches them after that thread has returned.
  std::vector<std::string> ran;
  std::vector<std::string> answered;
  for (const char* name : {"first", "second"})
    t.add(name, Runs::main, [&ran, name](Args&) -> Reply {
      ran.push_back(name);
      return json(name);
    });
  t.add(
      "any", Runs::main,
      [&](Args&) -> Reply {
        ran.push_back("any");
        return json("any");
      },
      commands::Env::any);
  std::mutex lock;
  std::condition_variable posted;
  std::vector<std::function<void()>> jobs;
  // Stands in for the window's main loop. It only queues the jobs, and the test runs them itself
  // further down, so it decides when the delayed commands get their turn.
  commands::set_main_thread([&](std::function<void()> job) {
    std::lock_guard l(lock);
    jobs.push_back(std::move(job));
    posted.notify_all();
  });
  const auto note = [&](Reply r) { answered.push_back(answer(r)); };
  environment::hold();
  // From a thread of its own: a main command that waited where it was called would fail the test, not hang it.
  auto dispatched = std::async(std::launch::async, [&] {
    for (const char* name : {"first", "any", "second"}) commands::dispatch(t, {name}, note);
  });
  const bool returned = dispatched.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // If the dispatching thread has not returned it may still be writing to ran, so the list is read
  // only when it has.
  if (returned) {
    EXPECT_EQ(ran, std::vector<std::string>{"any"});
  }
  // Released before the assertion below, which leaves the test when it fails. The future from
  // std::async waits for its thread when destroyed, and a thread still held up by the environment
  // would never end.
  environment::release();
  ASSERT_TRUE(returned) << "a main command blocked its caller until the environment was settled";
  {
    std::unique_lock l(lock);
    ASSERT_TRUE(posted.wait_for(l, std::chrono::seconds(10), [&] { return !jobs.empty(); }));
  }
  std::vector<std::function<void()>> now;
  {
    std::lock_guard l(lock);
    // The jobs are taken out under the lock but run without it: a job that posted another would
    // call the hook, which locks the same mutex.
    now.swap(jobs);
  }
  for (auto& job : now) job();
  // "any" was called second but ran first, as it needs no settled environment. The two that waited
  // keep the order of their calls.
  EXPECT_EQ(ran, (std::vector<std::string>{"any", "first", "second"}));
  EXPECT_EQ(answered, (std::vector<std::string>{"ok \"any\"", "ok \"first\"", "ok \"second\""}));
  // Settled, a main command runs where it is called again.
  commands::dispatch(t, {"second"}, note);
  // Three runs from before and this one. No queued job is run after the last dispatch, so a count
  // of four means the command ran in place.
  EXPECT_EQ(ran.size(), 4u);
  // The hook refers to this test's mutex and job list, so it is removed before they go out of
  // scope.
  commands::set_main_thread(nullptr);
  runtime::drain();
}
