#pragma once
/// The Antigravity adapter: card session (which first trusts the card's folders in Antigravity's
/// own settings file), headless turn, hook names and model list.

#include "agents/agents.h"

namespace agents::antigravity {

Login logged_in();
Result<Launch> card(const Card& card);
Result<Spawn> turn(Pairs& env, const Chore& chore);
/// Its hook names mapped to the canonical ones; others pass unchanged.
std::string_view event(std::string_view name);
/// `agy models`; nothing when it fails.
std::optional<std::string> agy_models();

/// Adds the folders missing from `trustedWorkspaces` of the settings file; writes nothing when
/// none is missing and never touches a file it cannot parse.
Result<Ok> trust(const std::filesystem::path& settings, const std::vector<std::string>& folders);

}  // namespace agents::antigravity
