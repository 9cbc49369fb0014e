#pragma once
/// The Antigravity adapter. Its card and turn builders come later; until then they refuse.

#include "agents/agents.h"

namespace agents::antigravity {

Login logged_in();
Result<Launch> card(const Card& card);
Result<Spawn> turn(Pairs& env, const Chore& chore);
/// Its hook names mapped to the canonical ones; others pass unchanged.
std::string_view event(std::string_view name);
}  // namespace agents::antigravity
