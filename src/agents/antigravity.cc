#include "agents/antigravity.h"

namespace agents::antigravity {

Login logged_in() { return Login::unknown; }

Result<Launch> card(const Card&) { return Err("this build cannot start Antigravity on a card yet"); }

Result<Spawn> turn(Pairs&, const Chore&) { return Err("this build cannot run Antigravity turns yet"); }

std::string_view event(std::string_view name) { return name == "PreInvocation" ? "UserPromptSubmit" : name; }

}  // namespace agents::antigravity
