#pragma once
/// The OpenCode adapter: card session, headless turn, login probe, model list and hook names.

#include "agents/agents.h"

namespace agents::opencode {

Login logged_in();
Result<Launch> card(const Card& card);
Result<Spawn> turn(Pairs& env, const Chore& chore);
/// Its hook names mapped to the canonical ones; others pass unchanged.
std::string_view event(std::string_view name);
/// The model listing with the configured default on top, or nothing when the program cannot list.
std::optional<std::string> models();
/// `opencode` with these arguments, run in the user's home folder; its output, or nothing when it
/// failed.
std::optional<std::string> asked(std::vector<std::string> args);
}  // namespace agents::opencode
