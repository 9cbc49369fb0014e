/*
 * Turns cards, turns and assistant talks into Codex invocations and prepares the home folders
 * Codex runs in. A card becomes a shell string with the prompt as its last word; the other two
 * become argument lists whose prompt travels over stdin. Variables meant for the morvex MCP server
 * are passed as `-c` overrides written in TOML. `card` hands back CODEX_HOME with its command and
 * `turn` writes it into the caller's environment, while `codex_link_auth` puts the link to the
 * user's login into such a home.
 */
#include "agents/codex.h"

#include <algorithm>
#include <cstdio>

#include "log_key.h"
#include "paths.h"
#include "utf8.h"

namespace agents::codex {

namespace {

constexpr const char* kTurnNoHome = "a Codex turn needs its home";
constexpr const char* kTalkNoPrompt = "a Codex assistant turn needs its prompt";
constexpr const char* kAssistantNoProject = "the assistant's Codex home needs a project";
constexpr std::string_view kNoHome = "no Codex home called ";
constexpr std::string_view kOverride = "mcp_servers.morvex.env.";

// The user's own login file, which every application home links to.
Result<std::filesystem::path> user_auth() {
  auto home = paths::home();
  if (!home) return Err(home.error());
  return *home / ".codex" / "auth.json";
}

}  // namespace

// Only exit codes 0 and 1 are taken as answers. A run ended by a signal is ruled out first,
// because its exit code says nothing about the login.
Login logged_in() {
  auto ran = probe("codex", "login", "status");
  if (!ran || ran->signal != 0) return Login::unknown;
  if (ran->code == 0) return Login::yes;
  if (ran->code == 1) return Login::no;
  return Login::unknown;
}

// Quotes, backslashes and control characters are escaped, and bytes from 0x80 up pass unchanged,
// so UTF-8 text stays intact. For example, the three characters a"b come out as "a\"b", outer
// quotes included.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // TOML allows no other control character raw inside a string.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

Result<std::vector<std::string>> overrides(const Pairs& env) {
  // The result of `get` is dereferenced unchecked, so "codex" has to stay a known agent.
  auto billing = (*get("codex"))->billing;
  std::vector<const std::pair<std::string, std::string>*> sorted;
  for (const auto& kv : env) sorted.push_back(&kv);
  // Sorting pointers leaves the caller's pairs in their order. The sort is stable, so two entries
  // with the same name keep their relative order in the output.
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::vector<std::string> out;
  for (const auto* kv : sorted) {
    // The name goes unquoted into a dotted TOML key, so it has to pass the check first. One bad
    // name fails the whole call, even if it would have been skipped below.
    auto ok = paths::env_name(kv->first);
    if (!ok) return Err(ok.error());
    if (std::find(billing.begin(), billing.end(), kv->first) != billing.end()) continue;
    // A key never goes on a command line: the server takes it from the environment (`env_vars`).
    if (kv->first == log_key::kVar) continue;
    // A variable A with the value 1 becomes mcp_servers.morvex.env.A="1".
    out.push_back(std::string(kOverride) + kv->first + "=" + toml_string(kv->second));
  }
  return out;
}

Result<Launch> card(const Card& card) {
  auto writable = card.list("writable");
  if (!writable) return Err(writable.error());
  bool resuming = card.resume && !card.resume->empty();
  // `resume` is a subcommand and has to stand before the options; the session id follows only at
  // the end, after `--`.
  std::string cmd = resuming ? "codex resume" : "codex";
  cmd += " --cd " + shquote(card.cwd);
  for (const auto& dir : card.others) cmd += " --add-dir " + shquote(dir);
  for (const auto& dir : *writable) cmd += " --add-dir " + shquote(dir);
  auto over = overrides(card.env);
  if (!over) return Err(over.error());
  // The override already contains TOML quotes. Without `shquote` the shell would strip them and
  // Codex would get a bare value.
  for (const auto& o : *over) cmd += " -c " + shquote(o);
  if (card.model && !card.model->empty()) cmd += " --model " + shquote(*card.model);
  cmd += " --sandbox workspace-write --ask-for-approval never --dangerously-bypass-hook-trust";
  // The positional words are collected first so that `--` appears only when there is one. Their
  // order matters: when resuming, the session id has to come before the prompt.
  std::vector<std::string> trailing;
  if (resuming) trailing.push_back(shquote(*card.resume));
  if (card.prompt_file && !card.prompt_file->empty()) trailing.push_back(body(*card.prompt_file));
  if (!trailing.empty()) {
    cmd += " --";
    for (const auto& w : trailing) cmd += " " + w;
  }
  // The home is made only once every check has passed.
  auto home = paths::ensured({"codex"});
  if (!home) return Err(home.error());
  return Launch{cmd, {{"CODEX_HOME", home->string()}}};
}

Result<Spawn> turn(Pairs& env, const Chore& chore) {
  if (!chore.home) return Err(kTurnNoHome);
  Spawn out;
  out.args = {"exec", "--json", "--sandbox", "workspace-write"};
  // The overrides are taken before CODEX_HOME is set below, so this call's home is not passed on
  // to the MCP server as one of them.
  auto over = overrides(env);
  if (!over) return Err(over.error());
  for (const auto& o : *over) {
    out.args.push_back("-c");
    out.args.push_back(o);
  }
  if (chore.model && !chore.model->empty()) {
    auto model = value("model", *chore.model);
    if (!model) return Err(model.error());
    out.args.push_back("--model");
    out.args.push_back(*model);
  }
  auto home = value("codex home", *chore.home);
  if (!home) return Err(home.error());
  // The caller's environment is changed only here, after the last check, so a call that fails
  // leaves it as it was.
  set_var(env, "CODEX_HOME", *home);
  // Without a prompt argument `codex exec` reads the prompt from stdin, so a leading dash or a
  // great length does no harm.
  out.stdin_text = chore.prompt;
  return out;
}

Result<Spawn> assistant(const Talk& talk) {
  if (!talk.prompt) return Err(kTalkNoPrompt);
  Spawn out;
  out.args = {"exec", "--json", "--sandbox", "read-only"};
  for (const auto& dir : talk.others) {
    auto ok = value("worktree path", dir);
    if (!ok) return Err(ok.error());
    out.args.push_back("--add-dir");
    out.args.push_back(*ok);
  }
  if (talk.tab) {
    auto tab = value("tab", *talk.tab);
    if (!tab) return Err(tab.error());
    out.args.push_back("-c");
    // Only the tab is passed to the MCP server here; `overrides` is not used because a talk's
    // variables are not given to this function.
    out.args.push_back(std::string(kOverride) + "MORVEX_TAB=" + toml_string(*tab));
  }
  if (talk.model && !talk.model->empty()) {
    auto model = value("model", *talk.model);
    if (!model) return Err(model.error());
    out.args.push_back("--model");
    out.args.push_back(*model);
  }
  if (talk.resume) {
    auto id = value("session id", *talk.resume);
    if (!id) return Err(id.error());
    // `resume` is a subcommand of `exec`, so it follows the options. The final `-` tells Codex to
    // read the prompt from stdin: `exec --json --sandbox read-only resume <id> -`.
    out.args.insert(out.args.end(), {"resume", *id, "-"});
  }
  out.stdin_text = *talk.prompt;
  return out;
}

Result<Ok> codex_link_auth(std::string_view home, const std::optional<std::string>& project) {
  auto target = user_auth();
  if (!target) return Err(target.error());
  // The empty error is only a starting value: each branch below either assigns `dir` or returns.
  Result<std::filesystem::path> dir = Err("");
  if (home == "card") {
    dir = paths::ensured({"codex"});
  } else if (home == "action") {
    dir = paths::ensured({"codex-action"});
  } else if (home == "assistant") {
    if (!project) return Err(kAssistantNoProject);
    // The id becomes a folder name under `projects`, so it has to pass the name check before a
    // path is built from it.
    auto id = paths::name("project id", *project);
    if (!id) return Err(id.error());
    dir = paths::ensured({"projects", *id, "codex"});
  } else {
    return Err(std::string(kNoHome) + std::string(home));
  }
  if (!dir) return Err(dir.error());
  return link(*target, *dir / "auth.json");
}

std::optional<std::string> codex_models() {
  auto home = paths::ensured({"codex"});
  if (!home) return std::nullopt;
  // Running in the card home makes the listing reflect the configuration that card sessions use.
  auto ran = ask({"codex", "debug", "models"}, {{"CODEX_HOME", home->string()}});
  if (!ran || ran->code != 0 || ran->signal != 0) return std::nullopt;
  return utf8::lossy(ran->out);
}

}  // namespace agents::codex
