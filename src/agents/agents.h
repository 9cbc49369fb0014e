#pragma once
/// The agent registry: the five agent programs and what differs between them natively.

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "procs.h"
#include "result.h"

namespace commands {
class Table;
}

namespace agents {

using json = nlohmann::ordered_json;

/// Ordered (variable name, value) pairs of an environment.
using Pairs = std::vector<std::pair<std::string, std::string>>;

/// The three-state login answer (JSON true, false or null).
enum class Login { no, yes, unknown };

/// The launch description of a card's agent, read by its card builder.
struct Card {
  std::optional<std::string> model;
  std::optional<std::string> resume;
  std::optional<std::string> prompt_file;
  const std::string& cwd;
  const std::vector<std::string>& others;
  const Pairs& env;
  const json& prepared;

  /// The prepared text under key: nothing when absent; "not a string: <key>" when not a string.
  Result<std::optional<std::string>> text(const std::string& key) const;
  /// The prepared list of texts under key: empty when absent; "not a list of strings: <key>" else.
  Result<std::vector<std::string>> list(const std::string& key) const;
};

/// The input of a headless prompt turn.
struct Chore {
  std::string prompt;
  std::optional<std::string> model;
  std::optional<std::string> mcp;
  std::optional<std::vector<std::string>> allow;
  std::optional<std::string> home;
};

/// The input of one project-assistant turn.
struct Talk {
  std::vector<std::string> others;
  std::optional<std::string> settings, instructions, mcp;
  std::optional<std::string> model, prompt, resume, tab;
  std::string cwd;
  Pairs env;
};

/// A headless launch: the program's arguments (no shell) and an optional standard-input text.
struct Spawn {
  std::vector<std::string> args;
  std::optional<std::string> stdin_text;
};

/// A card session's shell command text and its environment pairs.
struct Launch {
  std::string command;
  Pairs pairs;
};

/// One registry record.
struct Agent {
  std::string_view id;
  std::string_view program;
  std::span<const std::string_view> billing;  // API-key and API-setting variables, in order
  Login (*logged_in)();
  Result<Launch> (*card)(const Card&);
  std::string_view (*event)(std::string_view);  // hook name -> canonical (Claude Code) name
  Result<Spawn> (*turn)(Pairs& env, const Chore&);
  Result<Spawn> (*assistant)(const Talk&);  // null when the agent runs no project assistant
  std::optional<std::string> (*models)();   // null when the agent has no model lister
  unsigned interrupt;                       // key style of the session layer: 0, 1 or 2
};

/// The five agents, always in this order: claude, codex, grok, agy, opencode.
extern const std::array<Agent, 5> AGENTS;

/// The record whose id is exactly `id`, or "not an agent: <id>".
Result<const Agent*> get(std::string_view id);

/// The card session's command and pairs: the agent's API variables first (the application's
/// values when API billing is on, else empty), then the builder's own pairs.
Result<Launch> line(std::string_view id, const Card& card);

/// Sets `name` in the pairs, replacing an earlier value in place.
void set_var(Pairs& env, const std::string& name, const std::string& value);

/// One single-quoted shell word.
std::string shquote(std::string_view text);

/// A shell fragment that inlines a file's content as one word.
std::string body(std::string_view file);

/// A value that becomes a separate program argument: non-empty, not starting with "-".
Result<std::string> value(std::string_view what, std::string_view text);

/// Makes `at` a symbolic link to `target` unless it already is one.
Result<Ok> link(const std::filesystem::path& target, const std::filesystem::path& at);

/// Runs an agent program with standard input empty and a time limit (a hung CLI must not hold a
/// worker), with `env` over this process's environment, in `dir` (this process's folder when
/// empty); nothing when it could not start or did not answer.
std::optional<procs::Output> ask(std::vector<std::string> argv, Pairs env = {}, std::filesystem::path dir = {});

/// Runs the program with exactly two arguments, as `ask` does.
std::optional<procs::Output> probe(std::string_view program, std::string_view first, std::string_view second);

/// The hook-name mapping of agents whose hooks already use the canonical names.
std::string_view same(std::string_view name);

/// `agent_models`, `codex_models`, `grok_models`, `agy_models`, `codex_link_auth`.
void register_commands(commands::Table& t);

}  // namespace agents
