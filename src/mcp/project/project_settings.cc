// update_project's checks: the project's name, ticket branches and links, instructions, the
// assistant's allow list, the gates and how many sessions run at once.

#include <algorithm>

#include "mcp/project/project.h"
#include "mcp/project/project_common.h"
#include "mcp/project/project_tools.h"

namespace mcp::project {

using namespace detail;

namespace {

// These messages go back to the caller unchanged through Err, so each has to say on its own what
// to pass instead.
constexpr const char* kNeedsName = "A project needs a name. It is what its tab shows.";
constexpr const char* kPatternTokens =
    "A ticket branch pattern has to contain {ticket} or {feature}, or every card would name the same branch. Pass an "
    "empty string to turn ticket branches off.";
constexpr const char* kBranchesObject =
    "ticketBranches is an object from ticket key to branch, e.g. {\"VUD-3900\": "
    "\"feature/VUD-3900-rework-product-import\"}.";
constexpr const char* kBranchesEmpty = "Name at least one ticket key. An empty branch removes that key.";
constexpr const char* kMappedNeedsKey = "A mapped ticket needs a key.";
constexpr const char* kUrlTokens =
    "A ticket link pattern has to contain {ticket}, or every ticket would open the same page. Pass an empty string to "
    "turn ticket links off.";
constexpr const char* kAllowList = "assistantAllow is a list of patterns, one per entry, not one string.";
constexpr const char* kReadyNeedsColumn =
    "Ready's gate can only be none or action once the project has a column before Ready. Otherwise Backlog would "
    "drain on its own.";
constexpr const char* kOneSession = "At least one session, or nothing in Ready would ever start.";
// The list repeats the keys check_update_project reads, so a setting added there belongs here too.
constexpr const char* kNothingForProject =
    "Nothing to change. Pass at least one of name, ticketBranch, ticketBranches, ticketUrl, assistantInstructions, "
    "taskInstructions, assistantAllow, reviewRuns, readyGate, readyGateRuns, approvedGate, approvedGateRuns, "
    "maxConcurrent.";

// A pattern is a branch once its tokens are filled, so it is checked with a word in their place.
Result<Ok> pattern_ok(const std::string& pattern) {
  // Works on a copy, because the error below quotes the pattern with its tokens still in it. For
  // `feature/{ticket}-{key}` the name that gets checked is `feature/word-word`.
  std::string filled = pattern;
  for (const char* token : {"{ticket}", "{key}", "{feature}"}) {
    // Replaces repeated tokens as well. The loop ends because the filler holds no token, so each
    // pass leaves one fewer.
    for (std::size_t at; (at = filled.find(token)) != std::string::npos;)
      filled.replace(at, std::string(token).size(), "word");
  }
  auto ok = refname::check("", filled);
  if (ok) return Ok{};
  // The checker's message would name the filled text, which the caller never typed, so only the
  // part from "cannot name" on is kept. This relies on that phrase being in the error: substr
  // throws when find comes back with npos.
  const std::string& e = ok.error();
  return Err("The ticket branch pattern `" + pattern + "` " + e.substr(e.find("cannot name")));
}

// Walks the text one UTF-8 character at a time and trims each alone. In "a b" the middle piece
// shrinks from 1 byte to 0, which gives true; empty text gives false.
bool any_white_space(std::string_view text) {
  // Trimming removes Unicode white space only at the ends, so a shorter trim of a piece means a space inside.
  for (std::size_t i = 0; i < text.size();) {
    // The lead byte gives the length: 0xC3 starts a 2-byte character, 0xE2 a 3-byte one. ASCII and
    // stray continuation bytes count as 1, so the walk always moves on, and substr shortens a
    // character cut off at the end.
    std::size_t len = 1;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0xf0)
      len = 4;
    else if (c >= 0xe0)
      len = 3;
    else if (c >= 0xc0)
      len = 2;
    std::string_view piece = text.substr(i, len);
    if (mcp::trim(piece).size() != piece.size()) return true;
    i += len;
  }
  return false;
}

// `given` tells a pair the call touched from one it left alone. When it is false, gate and runs
// stay empty and say nothing about what is stored.
struct GatePair {
  bool given = false;
  std::string gate;
  std::string runs;
};

// One gate's pair of keys of update_project, checked and added to `fields` when either is given.
Result<GatePair> gate_pair(const Ctx& ctx, const std::string& key, const Text& gate, const Text& runs, Json& fields) {
  if (!gate && !runs) return GatePair{};
  auto stored = read_json(ctx, "project.json");
  if (!stored) return Err(stored.error());
  std::string runs_key = key + "Runs";
  // The stored values fill in whichever half was not passed, so the two are judged together. With
  // a stored gate of "action" and only a new runs name passed, the pair is "action" plus the new
  // name, and only the runs key lands in `fields`.
  GatePair pair{true, board::text(*stored, key), board::text(*stored, runs_key)};
  if (gate) {
    pair.gate = trimmed(*gate);
    if (pair.gate != "user" && pair.gate != "none" && pair.gate != "action") {
      return Err("No gate called " + pair.gate + ". " + kGates);
    }
  }
  if (runs) pair.runs = trimmed(*runs);
  auto actions = actions_and_proposed(ctx);
  if (!actions) return Err(actions.error());
  // The pair is checked before either key is written, so a refused pair adds nothing to `fields`.
  if (auto why = gate_reason(pair.gate, pair.runs, *actions)) return Err(*why);
  if (gate) fields[key] = pair.gate;
  if (runs) fields[runs_key] = pair.runs;
  return pair;
}

}  // namespace

// Each setting that was passed is trimmed, checked and put in `fields`; the first failure ends the
// call. An absent setting leaves no key, which keeps it apart from one passed as an empty string.
Result<Filing> check_update_project(const Ctx& ctx, const ProjectArgs& args) {
  Json fields = Json::object();
  if (args.name) {
    std::string name = trimmed(*args.name);
    if (name.empty()) return Err(kNeedsName);
    fields["name"] = name;
  }
  if (args.ticketBranch) {
    std::string pattern = trimmed(*args.ticketBranch);
    // An empty pattern skips both checks and is still recorded, since that is how ticket branches
    // are turned off.
    if (!pattern.empty()) {
      bool tokens = pattern.find("{ticket}") != std::string::npos || pattern.find("{key}") != std::string::npos ||
                    pattern.find("{feature}") != std::string::npos;
      if (!tokens) return Err(kPatternTokens);
      if (auto ok = pattern_ok(pattern); !ok) return Err(ok.error());
    }
    fields["ticketBranch"] = pattern;
  }
  if (args.ticketBranches) {
    const Json& given = *args.ticketBranches;
    if (!given.is_object()) return Err(kBranchesObject);
    if (given.empty()) return Err(kBranchesEmpty);
    Json mapped = Json::object();
    for (const auto& [raw_key, value] : given.items()) {
      std::string key = trimmed(raw_key);
      // Keys are trimmed before they are stored, so " A-1" and "A-1" land on one entry and the
      // later one visited wins.
      if (key.empty()) return Err(kMappedNeedsKey);
      if (!value.is_string()) return Err(key + " maps to a branch name, as a string.");
      std::string branch = trimmed(value.get<std::string>());
      if (any_white_space(branch)) return Err("\"" + branch + "\" has a space in it, and a branch name cannot.");
      // An empty branch is not checked as a name but stays in the map, where it asks for the key's
      // removal.
      if (!branch.empty()) {
        if (auto ok = branch_ok("The branch of " + key, branch); !ok) return Err(ok.error());
      }
      mapped[key] = branch;
    }
    fields["ticketBranches"] = mapped;
  }
  if (args.ticketUrl) {
    std::string url = trimmed(*args.ticketUrl);
    // Unlike the branch pattern, a link takes only {ticket} or {key}; {feature} alone is refused.
    bool tokens = url.find("{ticket}") != std::string::npos || url.find("{key}") != std::string::npos;
    if (!url.empty() && !tokens) return Err(kUrlTokens);
    fields["ticketUrl"] = url;
  }
  if (args.assistantInstructions) fields["assistantInstructions"] = trimmed(*args.assistantInstructions);
  if (args.taskInstructions) fields["taskInstructions"] = trimmed(*args.taskInstructions);
  if (args.assistantAllow) {
    if (!args.assistantAllow->is_array()) return Err(kAllowList);
    Json patterns = Json::array();
    for (const auto& entry : *args.assistantAllow) {
      // Entries that are not strings, and blank ones, are dropped without an error. [" ls ", 3,
      // ""] is filed as ["ls"], and a list with nothing usable is filed as an empty list.
      if (!entry.is_string()) continue;
      std::string pattern = trimmed(entry.get<std::string>());
      if (!pattern.empty()) patterns.push_back(pattern);
    }
    fields["assistantAllow"] = patterns;
  }
  if (args.reviewRuns) {
    std::string runs = trimmed(*args.reviewRuns);
    if (!runs.empty()) {
      // Names are looked up in actions_and_proposed, not just in the stored list that get_project
      // judges by.
      auto actions = actions_and_proposed(ctx);
      if (!actions) return Err(actions.error());
      if (!named(*actions, runs)) return Err(no_action(runs, names_of(*actions)));
    }
    fields["reviewRuns"] = runs;
  }
  auto ready = gate_pair(ctx, "readyGate", args.readyGate, args.readyGateRuns, fields);
  if (!ready) return Err(ready.error());
  // The gate here may be the stored one, when only readyGateRuns was passed, so changing the
  // action alone goes through the column rule as well.
  if (ready->given && (ready->gate == "none" || ready->gate == "action")) {
    auto stored = read_json(ctx, "project.json");
    if (!stored) return Err(stored.error());
    auto columns = columns_and_proposed(ctx, stored_columns(*stored));
    if (!columns) return Err(columns.error());
    bool guarded = std::any_of(columns->begin(), columns->end(),
                               [](const Json& c) { return board::text(c, "after") == "backlog"; });
    if (!guarded) return Err(kReadyNeedsColumn);
    if (ready->gate == "action") {
      auto actions = actions_and_proposed(ctx);
      if (!actions) return Err(actions.error());
      // The second argument marks the action as a gate's, not as one a column runs; get_project
      // passes false for the latter.
      if (const Json* action = named(*actions, ready->runs)) {
        if (auto why = unfit_before_ready(*action, true)) return Err(*why);
      }
    }
  }
  auto approved = gate_pair(ctx, "approvedGate", args.approvedGate, args.approvedGateRuns, fields);
  if (!approved) return Err(approved.error());
  if (args.maxConcurrent) {
    // Zero and negative numbers are refused, so 1 is the smallest limit that can be filed.
    if (*args.maxConcurrent < 1) return Err(kOneSession);
    fields["maxConcurrent"] = *args.maxConcurrent;
  }
  // Tests what was recorded, not what was non-empty: a ticketUrl of "" is a change and passes.
  if (fields.empty()) return Err(kNothingForProject);
  std::string asked = "Change " + sorted_keys(fields) + " on this project.";
  // The settings are wrapped under `fields`, the one key recheck accepts for this tool.
  return Filing{Json{{"fields", fields}}, asked};
}

}  // namespace mcp::project
