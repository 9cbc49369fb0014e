#include "agents/grok.h"

#include "utf8.h"

namespace agents::grok {

Login logged_in() {
  auto listing = models();
  if (!listing) return Login::unknown;
  std::string_view first(*listing);
  first = first.substr(0, first.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (first.empty()) return Login::unknown;
  if (first.starts_with("You are not authenticated")) return Login::no;
  if (first.starts_with("You are logged in") || first.starts_with("You are using")) return Login::yes;
  return Login::unknown;
}

std::optional<std::string> models() {
  auto ran = ask({"grok", "models"});
  if (!ran || ran->code != 0 || ran->signal != 0) return std::nullopt;
  return utf8::lossy(ran->out);
}

Result<Launch> card(const Card&) { return Err("this build cannot start Grok Build on a card yet"); }

Result<Spawn> turn(Pairs&, const Chore&) { return Err("this build cannot run Grok Build turns yet"); }

std::string_view event(std::string_view name) { return name == "StopCancelled" ? "Stop" : name; }

}  // namespace agents::grok
