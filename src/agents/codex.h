#pragma once
/// The Codex adapter. Its card and turn builders come later; until then they refuse.

#include "agents/agents.h"

namespace agents::codex {

Login logged_in();
Result<Launch> card(const Card& card);
Result<Spawn> turn(Pairs& env, const Chore& chore);
Result<Spawn> assistant(const Talk& talk);
}  // namespace agents::codex
