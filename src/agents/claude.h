#pragma once
/// The Claude Code adapter: card session, headless turn, assistant process and login probe.

#include "agents/agents.h"

namespace agents::claude {

Login logged_in();
Result<Launch> card(const Card& card);
Result<Spawn> turn(Pairs& env, const Chore& chore);
Result<Spawn> assistant(const Talk& talk);

}  // namespace agents::claude
