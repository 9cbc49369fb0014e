// The agent adapters' own commands: model lists and the Codex login link.
#include "agents/agents.h"
#include "agents/antigravity.h"
#include "agents/codex.h"
#include "agents/grok.h"
#include "commands.h"

namespace agents {

namespace {

using commands::Args;
using commands::json;
using commands::Reply;
using commands::Runs;

// JSON null tells the caller that there is no listing; an empty listing stays an empty string.
json text_or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(); }

}  // namespace

void register_commands(commands::Table& t) {
  t.add("agent_models", Runs::worker, [](Args& a) -> Reply {
    auto id = a.text("agent");
    // The argument reader keeps its own error state, so it is tested once after the reads and
    // before the values are used.
    if (!a) return a.error();
    auto agent = get(id);
    if (!agent) return Err(agent.error());
    // An agent without a model lister answers null, the same as one whose listing failed; only an
    // unknown agent is an error.
    if (!(*agent)->models) return json();
    return text_or_null((*agent)->models());
  });
  t.add("codex_models", Runs::worker, [](Args&) -> Reply { return text_or_null(codex::codex_models()); });
  t.add("grok_models", Runs::worker, [](Args&) -> Reply { return text_or_null(grok::models()); });
  t.add("agy_models", Runs::worker, [](Args&) -> Reply { return text_or_null(antigravity::agy_models()); });
  // This runs on main, unlike the listings above, which wait for an external program to finish.
  t.add("codex_link_auth", Runs::main, [](Args& a) -> Reply {
    auto home = a.text("home");
    auto project = a.opt_text("project");
    if (!a) return a.error();
    auto linked = codex::codex_link_auth(home, project);
    if (!linked) return Err(linked.error());
    return json();
  });
}

}  // namespace agents
