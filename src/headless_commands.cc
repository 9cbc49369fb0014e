// The headless-turn commands of the command table.
#include "commands.h"
#include "headless.h"
#include "agents/agents.h"

namespace headless {

namespace {

using commands::Args;
using commands::json;
using commands::Reply;
using commands::Runs;

// `turn` is {card, action} or [card, action].
std::optional<Turn> read_turn(Args& a) {
  auto v = a.value("turn");
  // Failures stick to `a`, so this also stops when an earlier argument was bad, and `turn` is then
  // not looked at.
  if (!a) return std::nullopt;
  // Gives none only after recording a failure on `a`. An empty string passes, as a project action
  // has an empty card.
  auto text = [&](const json& x, std::string_view what) -> std::optional<std::string> {
    if (!x.is_string()) {
      a.fail("turn", "invalid type: " + std::string(x.type_name()) + ", expected a string for " + std::string(what));
      return std::nullopt;
    }
    return x.get<std::string>();
  };
  std::optional<std::string> card, action;
  if (v.is_array()) {
    if (v.size() != 2) {
      a.fail("turn", "invalid length " + std::to_string(v.size()) + ", expected struct Turn with 2 elements");
      return std::nullopt;
    }
    card = text(v[0], "card");
    // Reading `action` only after a good `card` keeps it to one failure: [1, 2] reports the card
    // alone.
    if (card) action = text(v[1], "action");
  } else if (v.is_object()) {
    // Missing keys are looked for before unknown ones, so {"card": "x", "acton": "y"} reports the
    // missing `action`, not the stray `acton`.
    for (auto key : {"card", "action"}) {
      if (!v.contains(key)) {
        a.fail("turn", std::string("missing field `") + key + "`");
        return std::nullopt;
      }
    }
    for (const auto& [key, x] : v.items()) {
      if (key != "card" && key != "action") {
        a.fail("turn", "unknown field `" + key + "`, expected `card` or `action`");
        return std::nullopt;
      }
    }
    // Both keys are known to exist by now, so operator[] cannot insert a null here.
    card = text(v["card"], "card");
    if (card) action = text(v["action"], "action");
  } else {
    a.fail("turn", "invalid type: " + std::string(v.type_name()) + ", expected struct Turn");
  }
  // Each way to reach this return has already called `a.fail`; `action_turn` relies on that when
  // it dereferences the result.
  if (!card || !action) return std::nullopt;
  return Turn{*card, *action};
}

agents::Pairs pairs(const std::map<std::string, std::string>& m) { return agents::Pairs(m.begin(), m.end()); }

// Success carries no data, so the reply is JSON null; an error keeps its text.
Reply null_or(const Result<Ok>& r) {
  if (!r) return Err(r.error());
  return json();
}

}  // namespace

void register_commands(commands::Table& t) {
  t.add("assistant", Runs::main, [](Args& a) -> Reply {
    auto id = a.text("id");
    auto agent = a.text("agent");
    auto cwd = a.text("cwd");
    auto env = a.map("env");
    agents::Talk talk;
    talk.settings = a.opt_text("settings");
    talk.instructions = a.opt_text("instructions");
    talk.mcp = a.opt_text("mcp");
    // An absent list and an empty one become the same here, unlike `allow` in `action_turn`, which
    // stays optional.
    talk.others = a.opt_list("others").value_or(std::vector<std::string>{});
    talk.model = a.opt_text("model");
    talk.prompt = a.opt_text("prompt");
    talk.resume = a.opt_text("resume");
    talk.tab = a.opt_text("tab");
    // One check after all the reads covers every argument, and it must come before the call so
    // that bad input starts no process.
    if (!a) return a.error();
    return null_or(assistant(id, agent, cwd, pairs(env), std::move(talk)));
  });
  t.add("action_turn", Runs::worker, [](Args& a) -> Reply {
    auto id = a.text("id");
    auto agent = a.text("agent");
    auto cwd = a.text("cwd");
    auto env = a.map("env");
    agents::Chore chore;
    chore.prompt = a.text("prompt");
    chore.model = a.opt_text("model");
    auto turn = read_turn(a);
    chore.mcp = a.opt_text("mcp");
    chore.allow = a.opt_list("allow");
    chore.home = a.opt_text("home");
    // This check also guards `*turn` below: `read_turn` returns none only once `a` has failed.
    if (!a) return a.error();
    return null_or(action_turn(id, agent, cwd, pairs(env), chore, *turn));
  });
  t.add("claude_write", Runs::main, [](Args& a) -> Reply {
    auto id = a.text("id");
    auto data = a.text("data");
    if (!a) return a.error();
    return null_or(claude_write(id, data));
  });
  t.add("claude_kill", Runs::worker, [](Args& a) -> Reply {
    auto id = a.text("id");
    if (!a) return a.error();
    claude_kill(id);
    // The reply is null whether or not a turn with this id was running.
    return json();
  });
  // Assistant turns have no record and are left out; with no prompt-action turn running the reply
  // is [], not null.
  t.add("turns_running", Runs::main, [](Args&) -> Reply { return json(kids().turns()); });
}

}  // namespace headless
