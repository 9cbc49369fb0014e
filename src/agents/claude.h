#pragma once
/// The Claude Code adapter: card session, headless turn, assistant process and login probe.

#include "agents/agents.h"

namespace agents::claude {

/// The variable a card session gets the application's Anthropic key in (its settings' apiKeyHelper prints it).
inline constexpr std::string_view kCardKey = "MORVEX_ANTHROPIC_API_KEY";

Login logged_in();
Result<Launch> card(const Card& card);
Result<Spawn> turn(Pairs& env, const Chore& chore);
Result<Spawn> assistant(const Talk& talk);

}  // namespace agents::claude
