// The card-session commands of the command table.
#include "commands.h"
#include "session.h"
#include "tmux.h"

namespace session {

namespace {

using commands::Args;
using commands::json;
using commands::Reply;
using commands::Runs;

// null, or the text to show (a warning, or why a log line was not written).
Reply text_or_null(const Result<std::optional<std::string>>& r) {
  // Two layers are unwrapped here: a failed call becomes the command's error, while a call that
  // succeeded with nothing to say answers JSON null, so the caller can tell the two apart.
  if (!r) return Err(r.error());
  return *r ? json(**r) : json();
}

// An `At` from {"window": {"card": text or null, "window": text}} or {"run": {"id": text}}.
Result<At> at_of(const json& v) {
  constexpr const char* kExpected = "a tmux address {\"window\": {\"card\", \"window\"}} or {\"run\": {\"id\"}}";
  // The size check comes before `v.begin()` is read: an empty object has no first member, and one
  // carrying both "window" and "run" would be ambiguous, so both are refused.
  if (!v.is_object() || v.size() != 1) return Err(commands::invalid_type(v, kExpected));
  const std::string form = v.begin().key();
  const json& body = v.begin().value();
  // Reads one member of `body`. An absent member and an explicit null count as the same thing: an
  // error when required, otherwise an empty optional. Any other value that is not a string is an
  // error even for an optional member.
  auto text = [&](const char* key, bool required) -> Result<std::optional<std::string>> {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
      if (required) return Err(std::string("missing field `") + key + "`");
      return std::optional<std::string>();
    }
    if (!it->is_string()) return Err(commands::invalid_type(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
  };
  // Has to pass before `text` is called, since the lambda looks members up in `body` as an object.
  // {"run": "x"} and {"pane": {}} both stop here, and the error describes the whole value rather
  // than the inner one.
  if (!body.is_object() || (form != "window" && form != "run")) return Err(commands::invalid_type(v, kExpected));
  At at;
  if (form == "run") {
    auto id = text("id", true);
    if (!id) return Err(id.error());
    // The first star opens the Result, the second the optional. The second is sound because
    // `required` was true: a missing or null id has already returned as an error.
    at.run = **id;
    return at;
  }
  auto card = text("card", false);
  if (!card) return Err(card.error());
  auto window = text("window", true);
  if (!window) return Err(window.error());
  // Stays empty when the card was absent or null, so {"window": {"window": "w"}} gives an address
  // with a window and no card.
  at.card = *card;
  at.window = **window;
  return at;
}

// The address under `key`, or nothing with the call failed in the decoder's words.
std::optional<At> read_at(Args& a, std::string_view key) {
  auto v = a.value(key);
  // Stops before decoding when the arguments have already failed, so the first error is not
  // followed by one about a value that was never read.
  if (!a) return std::nullopt;
  auto at = at_of(v);
  if (!at) {
    // Recording the error in `a` is what lets callers test only `a`: whenever this function
    // returns nothing, `a` has failed, so `*at` is sound after that test.
    a.fail(key, at.error());
    return std::nullopt;
  }
  return *at;
}

}  // namespace

// Handlers that take arguments share one order: read them all, test `a` once, then act. Values
// read before the test may come from a failed call, so nothing with an effect may move above it. A
// failed operation becomes the command's error; one with no result to give answers null.
void register_commands(commands::Table& t) {
  t.add("start_agent", Runs::worker, [](Args& a) -> Reply {
    tmux::StartRequest r;
    r.task = a.text("task");
    r.project = a.text("project");
    r.agent = a.text("agent");
    r.cwd = a.text("cwd");
    r.others = a.list("others");
    auto env = a.map("env");
    r.prepared = a.object("prepared");
    r.model = a.opt_text("model");
    r.resume = a.opt_text("resume");
    r.prompt_file = a.opt_text("promptFile");
    // An absent flag means false, so a session is skipped only on request.
    r.no_session = a.opt_flag("noSession").value_or(false);
    if (!a) return a.error();
    // Copied after the test, because `r.env` is a sequence of name and value pairs while the
    // argument is read as a map.
    r.env.assign(env.begin(), env.end());
    return text_or_null(tmux::start_agent(r));
  });
  t.add("send_text", Runs::worker, [](Args& a) -> Reply {
    auto task = a.text("task");
    auto project = a.text("project");
    auto text = a.text("text");
    auto lead = a.opt_text("lead");
    if (!a) return a.error();
    return text_or_null(send_text(task, project, text, lead));
  });
  t.add("interrupt", Runs::worker, [](Args& a) -> Reply {
    auto task = a.text("task");
    auto project = a.text("project");
    auto agent = a.opt_text("agent");
    if (!a) return a.error();
    return text_or_null(interrupt(task, project, agent));
  });
  t.add("has_session", Runs::worker, [](Args& a) -> Reply {
    auto task = a.text("task");
    if (!a) return a.error();
    auto live = tmux::has_session(task);
    if (!live) return Err(live.error());
    return json(*live);
  });
  t.add("kill_session", Runs::worker, [](Args& a) -> Reply {
    auto task = a.text("task");
    if (!a) return a.error();
    auto ended = tmux::kill_session(task);
    if (!ended) return Err(ended.error());
    return json();
  });
  t.add("list_sessions", Runs::worker, [](Args&) -> Reply {
    auto held = tmux::sessions_held();
    if (!held) return Err(held.error());
    // Starts as an explicit array so that no live session answers [] and not null.
    json names = json::array();
    for (const auto& h : *held) {
      // Sessions held but no longer live are left out: of two held with one live, one name is
      // answered.
      if (h.live) names.push_back(h.name);
    }
    return names;
  });
  t.add("list_windows", Runs::worker, [](Args&) -> Reply {
    auto names = tmux::list_windows();
    if (!names) return Err(names.error());
    return json(*names);
  });
  t.add("kill_window", Runs::worker, [](Args& a) -> Reply {
    auto at = read_at(a, "at");
    if (!a) return a.error();
    auto killed = tmux::kill_window(*at);
    if (!killed) return Err(killed.error());
    return json();
  });
  // The one command here registered for the main thread, so its handler should stay quick; the
  // others run as worker commands.
  t.add("tmux_binary", Runs::main, [](Args&) -> Reply {
    auto path = tmux_binary();
    if (!path) return Err(path.error());
    return json(*path);
  });
  t.add("working_elsewhere", Runs::worker, [](Args& a) -> Reply {
    auto known = a.list("known");
    if (!a) return a.error();
    auto n = working_elsewhere(known);
    if (!n) return Err(n.error());
    return json(*n);
  });
  t.add("open_window", Runs::worker, [](Args& a) -> Reply {
    auto window = a.text("window");
    auto cwd = a.text("cwd");
    auto env = a.map("env");
    auto command = a.text("command");
    if (!a) return a.error();
    return text_or_null(open_window(window, cwd, env, command));
  });
  t.add("watch_window", Runs::worker, [](Args& a) -> Reply {
    auto window = a.text("window");
    auto project = a.text("project");
    auto log = a.text("log");
    if (!a) return a.error();
    auto run = tmux::watch_window(window, project, log);
    if (!run) return Err(run.error());
    // No run for the window is an answer, not an error: it comes back as null, and the fields
    // below are read only when a run exists.
    if (!*run) return json();
    return json{{"id", (*run)->id}, {"dead", (*run)->dead}, {"status", (*run)->status}};
  });
  t.add("has_window", Runs::worker, [](Args& a) -> Reply {
    auto card = a.opt_text("card");
    auto window = a.opt_text("window");
    if (!a) return a.error();
    // Both filters may be empty; they are passed on as they came, without requiring either.
    auto found = tmux::has_window(card, window);
    if (!found) return Err(found.error());
    return json(*found);
  });
  t.add("capture", Runs::worker, [](Args& a) -> Reply {
    auto at = read_at(a, "at");
    if (!a) return a.error();
    auto text = tmux::capture(*at);
    if (!text) return Err(text.error());
    return json(*text);
  });
  t.add("is_dead", Runs::worker, [](Args& a) -> Reply {
    auto run = a.text("run");
    if (!a) return a.error();
    auto dead = tmux::is_dead(run);
    if (!dead) return Err(dead.error());
    return json(*dead);
  });
  t.add("list_shells", Runs::worker, [](Args& a) -> Reply {
    auto project = a.text("project");
    if (!a) return a.error();
    auto shells = tmux::list_shells(project);
    if (!shells) return Err(shells.error());
    json out = json::array();
    // Because `out` is an array, the nested braces append one object, such as {"tab": ...,
    // "folder": ...}, for each shell.
    for (const auto& s : *shells) out.push_back({{"tab", s.tab}, {"folder", s.folder}});
    return out;
  });
  t.add("open_shell", Runs::worker, [](Args& a) -> Reply {
    auto project = a.text("project");
    auto tab = a.tab("tab");
    auto cwd = a.text("cwd");
    if (!a) return a.error();
    auto opened = open_shell(project, tab, cwd);
    if (!opened) return Err(opened.error());
    return json();
  });
  t.add("close_shell", Runs::worker, [](Args& a) -> Reply {
    auto project = a.text("project");
    // Read with the same `tab` reader as in open_shell, so both commands accept the same tabs.
    auto tab = a.tab("tab");
    if (!a) return a.error();
    auto closed = tmux::close_shell(project, tab);
    if (!closed) return Err(closed.error());
    return json();
  });
}

}  // namespace session
