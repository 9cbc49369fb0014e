#pragma once
/// The Codex adapter: card session, headless turn, assistant process, login probe, the shared
/// login link of its homes and its model list.

#include <map>

#include "agents/agents.h"

namespace agents::codex {

Login logged_in();
Result<Launch> card(const Card& card);
Result<Spawn> turn(Pairs& env, const Chore& chore);
Result<Spawn> assistant(const Talk& talk);

/// One "mcp_servers.morvex.env.<NAME>=<TOML string>" per variable, sorted by name; Codex's own API
/// variables are left out so that no key lands on a command line.
Result<std::vector<std::string>> overrides(const Pairs& env);

/// The text as a TOML basic string.
std::string toml_string(std::string_view text);

/// Links `auth.json` of one of the application's Codex homes ("card", "action", "assistant") to
/// the user's own.
Result<Ok> codex_link_auth(std::string_view home, const std::optional<std::string>& project);

/// `codex debug models` run in the card home; nothing when it fails.
std::optional<std::string> codex_models();

}  // namespace agents::codex
