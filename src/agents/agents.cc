/*
 * Holds the table of agent programs and the helpers their launch code shares. line starts a card
 * session's description: it finds the record by id, lets that record's builder make the command,
 * and puts the billing variables ahead of the builder's own pairs. The Card readers give builders
 * typed access to the prepared JSON, and the quoting helpers make text fit for a shell command or
 * an argument list. Errors are passed up as text, while ask reduces a failed start or a timeout to
 * an empty result.
 */
#include "agents/agents.h"

#include <cstdlib>
#include <system_error>

#include "agents/antigravity.h"
#include "agents/claude.h"
#include "agents/codex.h"
#include "agents/grok.h"
#include "agents/opencode.h"
#include "levers.h"
#include "paths.h"
#include "utf8.h"

namespace agents {

namespace {

constexpr std::string_view kClaudeKey = "ANTHROPIC_API_KEY";

Login unknown_login() { return Login::unknown; }

// Agent CLIs can hang on a network call; one that does not answer counts as not answering at all.
constexpr std::chrono::seconds kAskLimit{30};

}  // namespace

// The values are positional and must follow the member order of Agent. The two before the final
// number are assistant and models; they are null where the agent has none, so check them before
// calling.
const std::array<Agent, 5> AGENTS = {{
    {"claude", "claude", levers::kClaudeVars, claude::logged_in, claude::card, same, claude::turn, claude::assistant,
     nullptr, 0},
    {"codex", "codex", levers::kCodexVars, codex::logged_in, codex::card, same, codex::turn, codex::assistant, nullptr,
     0},
    {"grok", "grok", levers::kGrokVars, grok::logged_in, grok::card, grok::event, grok::turn, nullptr, nullptr, 1},
    {"agy", "agy", levers::kAgyVars, unknown_login, antigravity::card, antigravity::event, antigravity::turn, nullptr,
     nullptr, 0},
    {"opencode", "opencode", levers::kOpencodeVars, opencode::logged_in, opencode::card, opencode::event,
     opencode::turn, nullptr, opencode::models, 2},
}};

// The pointer leads into the static table, so it stays valid for the whole run and the caller must
// not free it.
Result<const Agent*> get(std::string_view id) {
  for (const auto& a : AGENTS) {
    if (a.id == id) return &a;
  }
  return Err("not an agent: " + std::string(id));
}

Result<Launch> line(std::string_view id, const Card& card) {
  auto agent = get(id);
  if (!agent) return Err(agent.error());
  auto built = (*agent)->card(card);
  if (!built) return Err(built.error());
  auto pass = levers::passed();
  if (!pass) return Err(pass.error());
  Launch out{built->command, {}};
  // Claude Code in a terminal asks before it uses ANTHROPIC_API_KEY, and no hook fires until someone answers: its
  // card sessions get the key under Morvex's own name, read by the apiKeyHelper of their settings file.
  const bool renamed = (*agent)->id == "claude";
  for (auto name : (*agent)->billing) {
    std::string key(name);
    // A variable gets a pair even when billing is off, it is unset or its value isn't valid UTF-8;
    // the value is then empty.
    const char* have = *pass ? std::getenv(key.c_str()) : nullptr;
    out.pairs.emplace_back(renamed && name == kClaudeKey ? std::string(claude::kCardKey) : key,
                           have && utf8::valid(have) ? have : "");
  }
  // The loop stored Claude's key under kCardKey, so the usual name is added here with an empty
  // value.
  if (renamed) out.pairs.emplace_back(std::string(kClaudeKey), "");
  // The lists are joined without merging, so a name found in both appears twice, the builder's
  // last.
  out.pairs.insert(out.pairs.end(), built->pairs.begin(), built->pairs.end());
  return out;
}

// Callers have two checks to make: an error for a value of the wrong type, JSON null included, and
// an empty optional for a missing key.
Result<std::optional<std::string>> Card::text(const std::string& key) const {
  if (!prepared.is_object()) return std::optional<std::string>{};
  auto it = prepared.find(key);
  if (it == prepared.end()) return std::optional<std::string>{};
  if (!it->is_string()) return Err("not a string: " + key);
  return std::optional<std::string>{it->get<std::string>()};
}

// One element that isn't a string fails the whole list; no partial list is returned.
Result<std::vector<std::string>> Card::list(const std::string& key) const {
  std::vector<std::string> out;
  if (!prepared.is_object()) return out;
  auto it = prepared.find(key);
  if (it == prepared.end()) return out;
  if (!it->is_array()) return Err("not a list of strings: " + key);
  for (const auto& v : *it) {
    if (!v.is_string()) return Err("not a list of strings: " + key);
    out.push_back(v.get<std::string>());
  }
  return out;
}

void set_var(Pairs& env, const std::string& name, const std::string& value) {
  for (auto& [k, v] : env) {
    if (k == name) {
      v = value;
      return;
    }
  }
  env.emplace_back(name, value);
}

// A single quote can't be escaped inside single quotes, so the word is closed, an escaped quote
// added and the word reopened: it's becomes 'it'\''s'. An empty text becomes '', still one word.
std::string shquote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The file is read when the shell runs the command, not now, so it must still exist then. The
// double quotes prevent word splitting; the shell drops trailing newlines.
std::string body(std::string_view file) { return "\"$(cat " + shquote(file) + ")\""; }

// A leading dash would make the program read the value as an option: "-x" given as a model returns
// "not a model: -x".
Result<std::string> value(std::string_view what, std::string_view text) {
  if (text.empty() || text.front() == '-') return Err("not a " + std::string(what) + ": " + std::string(text));
  return std::string(text);
}

Result<Ok> link(const std::filesystem::path& target, const std::filesystem::path& at) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Fails when at is missing or isn't a link; both cases carry on below.
  auto now = fs::read_symlink(at, ec);
  if (!ec && now == target) return Ok{};
  // symlink_status doesn't follow the link, so a link whose target is gone is still found and
  // removed before the new one is made.
  auto meta = fs::symlink_status(at, ec);
  if (!ec && meta.type() != fs::file_type::not_found) {
    fs::remove(at, ec);
    if (ec) return Err(paths::sys_error(at, ec.value()));
  }
  fs::create_symlink(target, at, ec);
  if (ec) return Err(paths::sys_error(at, ec.value()));
  return Ok{};
}

// A program that ran but failed still returns its output, so callers must check code and signal
// themselves.
std::optional<procs::Output> ask(std::vector<std::string> argv, Pairs env, std::filesystem::path dir) {
  auto ran = procs::run(
      {.argv = std::move(argv), .dir = std::move(dir), .env = std::move(env), .limit = kAskLimit, .own_session = true});
  if (!ran || ran->timed_out) return std::nullopt;
  return *ran;
}

std::optional<procs::Output> probe(std::string_view program, std::string_view first, std::string_view second) {
  return ask({std::string(program), std::string(first), std::string(second)});
}

std::string_view same(std::string_view name) { return name; }

}  // namespace agents
