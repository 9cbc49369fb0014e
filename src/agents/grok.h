#pragma once
/// The Grok Build adapter: card session, headless turn, login probe (from the model listing) and
/// hook names.

#include "agents/agents.h"

namespace agents::grok {

Login logged_in();
Result<Launch> card(const Card& card);
Result<Spawn> turn(Pairs& env, const Chore& chore);
/// Its hook names mapped to the canonical ones; others pass unchanged.
std::string_view event(std::string_view name);
/// The model listing, or nothing when the program cannot list.
std::optional<std::string> models();
}  // namespace agents::grok
