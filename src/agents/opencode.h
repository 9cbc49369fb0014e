#pragma once
/// The OpenCode adapter. Its card and turn builders come later; until then they refuse.

#include "agents/agents.h"

namespace agents::opencode {

Login logged_in();
Result<Launch> card(const Card& card);
Result<Spawn> turn(Pairs& env, const Chore& chore);
/// Its hook names mapped to the canonical ones; others pass unchanged.
std::string_view event(std::string_view name);
/// The model listing, or nothing when the program cannot list.
std::optional<std::string> models();
}  // namespace agents::opencode
