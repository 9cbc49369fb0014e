/*
 * Builds the Grok command for a card and the argument list for a headless turn, each with its own
 * home folder passed in GROK_HOME. Both go through `home_with_login`, which creates the folder and
 * links the user's login into it before anything else is built. The login state has no command of
 * its own here: it is read from the first line of the model listing.
 */
#include "agents/grok.h"

#include "paths.h"
#include "utf8.h"

namespace agents::grok {

namespace {

// One of the application's Grok homes, made on demand, with the user's login linked into it.
Result<std::filesystem::path> home_with_login(std::string_view folder) {
  auto dir = paths::ensured({folder});
  if (!dir) return dir;
  auto user = paths::home();
  if (!user) return Err(user.error());
  auto linked = link(*user / ".grok" / "auth.json", *dir / "auth.json");
  if (!linked) return Err(linked.error());
  return dir;
}

}  // namespace

Login logged_in() {
  auto listing = models();
  if (!listing) return Login::unknown;
  std::string_view first(*listing);
  // Without a newline `find` returns npos and `substr` keeps the whole text, so a one-line listing
  // works too.
  first = first.substr(0, first.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (first.empty()) return Login::unknown;
  if (first.starts_with("You are not authenticated")) return Login::no;
  if (first.starts_with("You are logged in") || first.starts_with("You are using")) return Login::yes;
  // Wording that matches none of the known openings gives unknown, so a changed message is not
  // mistaken for a logout.
  return Login::unknown;
}

std::optional<std::string> models() {
  auto ran = ask({"grok", "models"});
  if (!ran || ran->code != 0 || ran->signal != 0) return std::nullopt;
  return utf8::lossy(ran->out);
}

Result<Launch> card(const Card& card) {
  auto home = home_with_login("grok");
  if (!home) return Err(home.error());
  auto allow = card.list("allow");
  if (!allow) return Err(allow.error());
  auto rules = card.text("rules");
  if (!rules) return Err(rules.error());
  std::string cmd = "grok";
  if (card.resume && !card.resume->empty()) {
    auto id = value("session id", *card.resume);
    if (!id) return Err(id.error());
    cmd += " --resume " + shquote(*id);
  }
  if (card.model && !card.model->empty()) cmd += " -m " + shquote(*card.model);
  if (*rules && !(*rules)->empty()) cmd += " --rules " + shquote(**rules);
  for (const auto& rule : *allow) {
    // `value` only decides whether the rule is acceptable; the rule itself is then quoted for the
    // shell.
    auto ok = value("allow rule", rule);
    if (!ok) return Err(ok.error());
    cmd += " --allow " + shquote(rule);
  }
  if (card.prompt_file && !card.prompt_file->empty()) cmd += " -- " + body(*card.prompt_file);
  return Launch{cmd, {{"GROK_HOME", home->string()}}};
}

Result<Spawn> turn(Pairs& env, const Chore& chore) {
  auto home = home_with_login("grok-action");
  if (!home) return Err(home.error());
  // This happens before the model check, so GROK_HOME stays in the caller's environment even when
  // the model is refused.
  set_var(env, "GROK_HOME", home->string());
  Spawn out;
  out.args = {"--output-format", "streaming-messages-json", "--always-approve"};
  if (chore.model && !chore.model->empty()) {
    auto model = value("model", *chore.model);
    if (!model) return Err(model.error());
    out.args.push_back("-m");
    out.args.push_back(*model);
  }
  // Option and prompt form one word, so a prompt that starts with a dash cannot be taken for
  // another option.
  out.args.push_back("--single=" + chore.prompt);
  return out;
}

std::string_view event(std::string_view name) { return name == "StopCancelled" ? "Stop" : name; }

}  // namespace agents::grok
