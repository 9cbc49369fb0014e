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
  if (!r) return Err(r.error());
  return *r ? json(**r) : json();
}

}  // namespace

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
    if (!a) return a.error();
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
    json names = json::array();
    for (const auto& h : *held) {
      if (h.live) names.push_back(h.name);
    }
    return names;
  });
  t.add("tmux_binary", Runs::main, [](Args&) -> Reply {
    auto path = tmux_binary();
    if (!path) return Err(path.error());
    return json(*path);
  });
}

}  // namespace session
