#include "agents/codex.h"

namespace agents::codex {

Login logged_in() {
  auto ran = probe("codex", "login", "status");
  if (!ran || ran->signal != 0) return Login::unknown;
  if (ran->code == 0) return Login::yes;
  if (ran->code == 1) return Login::no;
  return Login::unknown;
}

Result<Launch> card(const Card&) { return Err("this build cannot start Codex on a card yet"); }

Result<Spawn> turn(Pairs&, const Chore&) { return Err("this build cannot run Codex turns yet"); }

Result<Spawn> assistant(const Talk&) { return Err("this build cannot run Codex as the assistant yet"); }

}  // namespace agents::codex
