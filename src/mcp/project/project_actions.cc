// The button tools' checks: an action of each kind with its fields, and removing one no gate runs.

#include <utility>

#include "mcp/action/action_schema.h"
#include "mcp/project/project.h"
#include "mcp/project/project_common.h"
#include "mcp/project/project_tools.h"
#include "mcp/project/project_schema.h"
#include "paths.h"

namespace mcp::project {

using namespace detail;

namespace {

constexpr const char* kNeedsLabel = "An action needs a label. It is the button.";
constexpr const char* kKinds = "They are: merge, command, prompt.";
constexpr const char* kNoRepoless = "A merge with no repos merges nothing. Leave repos out for all of them.";
constexpr const char* kMergeParams = "A merge has no text to read a parameter out of, so leave params out of it.";
constexpr const char* kParamShape = "Each param is an object with a name, and optionally a default.";
// Begins with a closing quotation mark because check_set_action puts the opening one and the
// rejected name in front of it.
constexpr const char* kParamRule =
    "\u201d cannot be a shell variable. A param's name starts with a letter or an underscore and holds letters, "
    "digits and underscores.";
constexpr const char* kMergeOnce = "A merge already runs once per target, so leave once out of it.";
constexpr const char* kMergeQueue = "A merge already runs one at a time per action, so leave queue out of it.";
constexpr const char* kQueueExits = "One at a time needs exits. A window has no end for the next run to wait on.";
constexpr const char* kKeepNeedsWorktree =
    "Keep as script needs a worktree. A script cannot read the card the way a turn does.";
constexpr const char* kAgents = "They are: claude, codex, grok, agy, opencode.";
constexpr const char* kOneRound = "At least one round, or the action could never send what it files.";
constexpr const char* kNewTabPlace =
    "newTab opens an assistant tab, and only a press on the project asks the assistant. Put project in showIn, or "
    "leave newTab out.";

// kAgents spells these ids out for the refusal, so a change to one list needs the same change in
// the other.
const std::vector<std::string> kAgentIds = {"claude", "codex", "grok", "agy", "opencode"};

// `repo` may be several names already joined, such as "api, web", when a merge lists more than one
// unknown repo.
std::string no_repo(std::string_view repo, const std::vector<std::string>& all) {
  return "This project has no repo called " + std::string(repo) + ". It has: " + board::join(all, ", ");
}

}  // namespace

// Checks run from the cheapest to those that need the project: the arguments' own shape, then
// repos and fields, then the gates and columns that already run this name. `record` grows as
// checks pass, and the first refusal ends the call, so a half-built record is never returned.
// Options that were left out get no key in the record.
Result<Filing> check_set_action(const Ctx& ctx, const ActionArgs& args) {
  if (!args.extra.value.empty()) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : args.extra.value.items()) keys.push_back(key);
    return Err("An action has no " + board::join(keys, " or ") + " to it.");
  }
  // The trimmed name is the one stored and the one compared with the gates, so stray spaces cannot
  // make a second button or hide a gate that runs this one.
  const std::string name = trimmed(args.name);
  if (name.empty()) return Err(kNeedsLabel);
  const std::string& kind = args.kind;
  if (kind != "merge" && kind != "command" && kind != "prompt") return Err("No kind called " + kind + ". " + kKinds);

  std::vector<std::string> foreign;
  const std::pair<const char*, const Text*> texts[] = {
      {"merge", &args.merge}, {"command", &args.command}, {"prompt", &args.prompt}};
  // `kind` was checked to be one of the three keys, so the loop is sure to set `own` before it is
  // dereferenced below.
  const Text* own = nullptr;
  for (const auto& [key, value] : texts) {
    if (key == kind)
      own = value;
    else if (*value)
      foreign.push_back(key);
  }
  // A text of another kind is refused even when the right one is present. A command that also
  // brings a merge and a prompt hears "A command action has no merge or prompt to it."
  if (!foreign.empty()) return Err("A " + kind + " action has no " + board::join(foreign, " or ") + " to it.");
  // A text left out and one holding nothing but blanks both end up empty and get the same refusal.
  const std::string text = *own ? trimmed(**own) : "";
  if (text.empty()) {
    const char* what = kind == "merge"     ? "the branch it merges into"
                       : kind == "command" ? "the line it runs"
                                           : "the prompt it sends";
    return Err("A " + kind + " action needs " + what + ".");
  }
  if (kind == "merge") {
    if (auto ok = branch_ok("The branch to merge into", text); !ok) return Err(ok.error());
  }
  // The kind doubles as the key of its text, so a merge into main starts as kind "merge", its
  // name, and merge "main".
  Json record = {{"kind", kind}, {"name", name}, {kind, text}};

  auto all_repos = repo_names(ctx);
  if (!all_repos) return Err(all_repos.error());
  auto writable = writable_repo_names(ctx);
  if (!writable) return Err(writable.error());
  if (args.repos) {
    if (kind != "merge") {
      return Err("Only a merge runs in more than one repo. A " + kind +
                 " runs in one worktree, so leave repos out of it." + (kind == "command" ? " Name it with repo." : ""));
    }
    if (args.repos->empty()) return Err(kNoRepoless);
    // Both kinds of problem are collected so that one refusal can name every repo concerned.
    // Unknown names are tested first, since a repo the project does not have is also absent from
    // the writable ones and would otherwise be called read-only.
    std::vector<std::string> unknown, read_only;
    for (const auto& r : *args.repos) {
      if (!contains(*all_repos, r))
        unknown.push_back(r);
      else if (!contains(*writable, r))
        read_only.push_back(r);
    }
    if (!unknown.empty()) return Err(no_repo(board::join(unknown, ", "), *all_repos));
    if (!read_only.empty()) return Err(read_only_refusal(read_only, *writable));
    record["repos"] = *args.repos;
  }
  if (args.repo) {
    if (kind != "command") {
      return Err("Only a command names one repo to run in. A " + kind + " has none, so leave repo out of it." +
                 (kind == "merge" ? " Name them with repos." : ""));
    }
    if (!contains(*all_repos, *args.repo)) return Err(no_repo(*args.repo, *all_repos));
    if (!contains(*writable, *args.repo)) return Err(read_only_refusal({*args.repo}, *writable));
    record["repo"] = *args.repo;
  }
  if (args.exits) {
    if (kind != "command") {
      return Err("Only a command runs a line that can exit. A " + kind + " has none, so leave exits out of it.");
    }
    // False is accepted for a command but not stored; gate_reason reads the missing key the same
    // way.
    if (*args.exits) record["exits"] = true;
  }
  if (args.params) {
    if (kind == "merge") return Err(kMergeParams);
    Json kept = Json::array();
    std::vector<std::string> seen;
    for (const auto& param : *args.params) {
      if (!param.is_object()) return Err(kParamShape);
      std::string param_name = trimmed(param.contains("name") ? board::as_text(param["name"]) : "");
      if (!paths::env_name(param_name)) return Err("\u201c" + param_name + kParamRule);
      // Names are compared after trimming, so "TAG" and " TAG" count as the same variable.
      if (contains(seen, param_name)) {
        return Err(param_name + " is named twice. Two params under one name are one variable.");
      }
      seen.push_back(param_name);
      // The search runs over the action's own trimmed text. A param TAG is refused for "push
      // $TAGS", because reads sees the name go on, and accepted for "push ${TAG}".
      if (!reads(text, param_name)) {
        return Err("The " + kind + " never reads " + param_name + ". Write ${" + param_name +
                   "} where the value goes.");
      }
      Json entry = {{"name", param_name}};
      // A null default is treated as none. Any other value is kept with the type it came in.
      if (param.contains("default") && !param["default"].is_null()) entry["default"] = param["default"];
      kept.push_back(entry);
    }
    // An empty params list passes and leaves no key behind.
    if (!kept.empty()) record["params"] = kept;
  }
  if (args.once) {
    if (kind == "merge") return Err(kMergeOnce);
    if (*args.once != "ticket") return Err("No once called " + *args.once + ". There is one: ticket.");
    record["once"] = "ticket";
  }
  if (args.queue) {
    if (kind == "merge") return Err(kMergeQueue);
    if (*args.queue != "repo") return Err("No queue called " + *args.queue + ". There is one: repo.");
    // A prompt may queue without more ado; a command must also pass exits as true in this same
    // call, since an earlier stored value is not consulted.
    if (kind == "command" && !(args.exits && *args.exits)) return Err(kQueueExits);
    record["queue"] = "repo";
  }
  if (args.keepScript) {
    if (kind != "prompt") {
      return Err("Only a prompt keeps a script. A " + kind + " runs without a turn, so leave keepScript out of it.");
    }
    // Only an explicit false conflicts. Leaving needsWorktree out is fine, as a missing value
    // means a worktree is needed.
    if (args.needsWorktree && !*args.needsWorktree) return Err(kKeepNeedsWorktree);
    std::string repo = args.keepScript->repo ? trimmed(*args.keepScript->repo) : "";
    if (!repo.empty() && !contains(*all_repos, repo)) return Err("This project has no repo called " + repo + ".");
    Json keep = Json::object();
    if (!repo.empty()) keep["repo"] = repo;
    if (args.keepScript->window && *args.keepScript->window) keep["window"] = true;
    // Stored even when empty: the key's presence is what gate_reason takes as keeping a script.
    record["keepScript"] = keep;
  }
  if (args.from) {
    if (kind != "merge") {
      return Err("Only a merge merges a branch. A " + kind + " has none to name, so leave from out of it.");
    }
    if (auto ok = branch_ok("The branch to merge from", *args.from); !ok) return Err(ok.error());
    record["from"] = *args.from;
  }
  if (args.check) {
    if (kind != "merge") {
      return Err("Only a merge pushes, so only a merge checks before it does. Leave check out of a " + kind + ".");
    }
    std::string line = trimmed(*args.check);
    // A blank line is dropped rather than stored, so the merge has no check.
    if (!line.empty()) record["check"] = line;
  }
  if (args.askOnConflict) {
    if (kind != "merge") {
      return Err("Only a merge conflicts, so only a merge asks on a conflict. Leave askOnConflict out of a " + kind +
                 ".");
    }
    if (*args.askOnConflict) record["askOnConflict"] = true;
  }
  // A null marks an option that was not given. False is not null, so needsWorktree false does
  // reach the record, where unfit_before_ready depends on finding it.
  const std::pair<const char*, Json> turn_keys[] = {
      {"needsWorktree", args.needsWorktree ? Json(*args.needsWorktree) : Json()},
      {"agent", args.agent ? Json(*args.agent) : Json()},
      {"model", args.model ? Json(*args.model) : Json()},
      {"answers", args.answers ? Json(*args.answers) : Json()},
      {"maxRounds", args.maxRounds ? Json(*args.maxRounds) : Json()},
  };
  for (const auto& [key, value] : turn_keys) {
    if (value.is_null()) continue;
    if (kind != "prompt") {
      return Err("Only a prompt takes a turn. A " + kind + " runs without one, so leave " + key + " out of it.");
    }
    record[key] = value;
  }
  // The values are tested after the loop, so a merge with an unknown agent is told that it takes
  // no turn, and these lines see prompts alone.
  if (args.agent && !contains(kAgentIds, *args.agent)) return Err("No agent called " + *args.agent + ". " + kAgents);
  if (args.answers && *args.answers != "comments" && *args.answers != action::tool::decide.name) {
    return Err("No answer called " + *args.answers + ". They are: comments, decide.");
  }
  if (args.maxRounds && *args.maxRounds < 1) return Err(kOneRound);
  if (args.showIn) {
    auto places = columns_with_proposed(ctx);
    // "project" is a place beside the board's columns. Adding it to the list also makes the
    // refusal below offer it.
    places.push_back("project");
    std::vector<std::string> nowhere;
    for (const auto& place : *args.showIn)
      if (!contains(places, place)) nowhere.push_back(place);
    if (!nowhere.empty()) {
      return Err("This board has nowhere called " + board::join(nowhere, ", ") +
                 ". It has: " + board::join(places, ", ") + ".");
    }
    record["showIn"] = *args.showIn;
  }
  if (args.newTab) {
    if (kind != "prompt") {
      return Err("Only a prompt opens a conversation. A " + kind + " runs without one, so leave newTab out of it.");
    }
    if (!args.showIn || !contains(*args.showIn, "project")) return Err(kNewTabPlace);
    if (*args.newTab) record["newTab"] = true;
  }

  // Stored gates are asked for along with proposed ones, because the changed action has to suit
  // both: a proposal may still not go through.
  auto gates = gates_and_proposed(ctx, true);
  if (!gates) return Err(gates.error());
  // Judging the gates against this one record tests the action as it would become, not as it is
  // stored. If Approved is gated on Ship and Ship becomes a command without exits, the change is
  // refused here.
  const Json alone = Json::array({record});
  for (const auto& g : *gates) {
    if (g.runs != name) continue;
    if (auto why = gate_reason(g.gate, name, alone, g.label)) return Err(*why);
    // The kind is tested again because gate_reason answers nothing for a user gate too, and such a
    // gate may still carry the name of an action it does not run.
    if (g.gate == "action" && g.before_ready) {
      if (auto why = unfit_before_ready(record, true))
        return Err("The gate into " + g.label + " runs " + name + ". " + *why);
    }
  }
  auto stored = read_json(ctx, "project.json");
  if (!stored) return Err(stored.error());
  // These are the columns that run the action themselves, apart from their gates. Proposed columns
  // are added to the stored ones, so a column may be looked at in both its forms, and either can
  // refuse.
  Json walked = stored_columns(*stored);
  auto sets = open_proposals(ctx, tool::set_column.name);
  if (!sets) return Err(sets.error());
  for (const auto& p : *sets) {
    if (p.args.is_object() && p.args.contains("column")) walked.push_back(p.args["column"]);
  }
  for (const auto& c : walked) {
    if (board::text(c, "after") != "backlog" || board::text(c, "runs") != name) continue;
    if (auto why = unfit_before_ready(record, false)) return Err(label_of(c) + " runs " + name + ". " + *why);
  }

  const Json actions = board::list(*stored, "actions");
  auto n = static_cast<std::int64_t>(actions.size());
  // A new button may also go after the last one, an existing one only to a place already there.
  // With 3 stored actions that allows 1 to 4 for a new name and 1 to 3 for a known one.
  bool fresh = !named(actions, name);
  std::int64_t highest = fresh ? n + 1 : n;
  if (args.position && (*args.position < 1 || *args.position > highest)) {
    return Err("This project has " + plural(static_cast<std::size_t>(n), "action") + ", so position must be 1 to " +
               std::to_string(highest) + ".");
  }
  Json filed = {{"action", record}};
  if (args.position) filed["position"] = *args.position;
  return Filing{filed, (fresh ? "Add the " : "Change the ") + name + " button."};
}

Result<Filing> check_delete_action(const Ctx& ctx, const NameArg& args) {
  auto names = action_names(ctx);
  if (!names) return Err(names.error());
  if (!contains(*names, args.name)) return Err(no_action(args.name, *names));
  // Stored gates that an open proposal replaces are left out here. If Approved runs Ship and a
  // proposal sets its gate to "user", Ship can be removed in the same turn; a proposal that newly
  // gates on Ship blocks it.
  auto gates = gates_and_proposed(ctx, false);
  if (!gates) return Err(gates.error());
  std::vector<std::string> labels;
  for (const auto& g : *gates) {
    // One gate can come up several times, once per open proposal, so its label is kept once.
    // Otherwise two proposals for Ready would read as two gates and pick the plural sentence.
    if (g.gate == "action" && g.runs == args.name && !contains(labels, g.label)) labels.push_back(g.label);
  }
  if (labels.size() == 1)
    return Err("The gate into " + labels[0] + " runs " + args.name + ". Gate it on something else first.");
  if (!labels.empty()) {
    return Err("The gates into " + board::join(labels, ", ") + " run " + args.name +
               ". Gate them on something else first.");
  }
  return Filing{Json{{"name", args.name}}, "Remove the " + args.name + " button."};
}

}  // namespace mcp::project
