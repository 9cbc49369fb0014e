/*
 * Judges gates, actions and columns for the tools that file proposals, and works out how the
 * project would stand with the open proposals laid over it. The rule functions look at JSON one
 * condition at a time, and the first that fails supplies the refusal. The rebuilding functions
 * read the stored data, then change a copy in memory. Nothing is kept between calls, so each
 * answer reflects what was read during that call. check_set_action takes its gates from
 * gates_and_proposed and puts them through gate_reason and unfit_before_ready.
 */
#include "mcp/project/project.h"

#include <algorithm>
#include <tuple>

#include "mcp/cards.h"
#include "mcp/project/project_schema.h"
#include "mcp/readers.h"

namespace mcp::project {

namespace {

// The order here is the order in which columns_after writes the slots out. That function also
// names the three slots in its pass over the remaining columns, so a new slot has to go into both
// places or its columns would come out twice.
constexpr const char* kSlots[] = {"backlog", "review", "approved"};

constexpr const char* kReadOnlyMiddle =
    " read-only on this project. A read-only repo is registered for reading, never for a branch, a worktree or a "
    "merge. ";
constexpr const char* kNoWritable = "This project has no writable repo.";
constexpr const char* kNoWorktreeTail = " a prompt that needs no worktree.";
constexpr const char* kReadyUnguarded = ", and that needs a column before Ready. Set Ready's gate to user first.";

// The pointer leads into the caller's list, so it holds only while that list lives unchanged. With
// two actions of one name the first wins.
const Json* action_named(const Json& actions, std::string_view name) {
  if (!actions.is_array()) return nullptr;
  for (const auto& a : actions)
    if (board::text(a, "name") == name) return &a;
  return nullptr;
}

bool has_id(const Json& column) { return column.is_object() && column.contains("id") && column["id"].is_string(); }

// Only `b` is tested for an id. Without that test, two columns lacking one could compare equal and
// one would replace the other.
bool same_id(const Json& a, const Json& b) { return has_id(b) && board::text(a, "id") == board::text(b, "id"); }

// The "column" of a set_column proposal, or an empty object.
Json proposed_column(const Json& args) {
  if (args.is_object() && args.contains("column") && args["column"].is_object()) return args["column"];
  return Json::object();
}

}  // namespace

// Builds a new array and leaves the input as it was. Anything but an array gives an empty array,
// so callers can go on using the result as a list.
Json without(const Json& list, std::string_view key, std::string_view value) {
  Json kept = Json::array();
  if (!list.is_array()) return kept;
  for (const auto& item : list)
    if (board::text(item, key) != value) kept.push_back(item);
  return kept;
}

namespace {

Json fields_of(const Json& args) {
  if (args.is_object() && args.contains("fields") && args["fields"].is_object()) return args["fields"];
  return Json::object();
}

}  // namespace

// `place` changes the wording, not the verdict. With runs "Ship", place "Ready" and no such
// action, the answer is "The gate into Ready runs Ship, and the project has no action of that
// name." The action's details are looked at only after it has been found.
Why gate_reason(std::string_view gate, std::string_view runs, const Json& actions,
                std::optional<std::string_view> place) {
  if (gate != "action") return std::nullopt;
  std::string subject = place ? "The gate into " + std::string(*place) : "This gate";
  std::string object = place ? "the move into " + std::string(*place) : "the move";
  if (runs.empty()) return subject + " runs an action and names none.";
  const Json* action = action_named(actions, runs);
  if (!action) return subject + " runs " + std::string(runs) + ", and the project has no action of that name.";
  std::string kind = board::text(*action, "kind");
  // A missing "exits" counts as a line that does not end, which fits check_set_action: it writes
  // the key only when it is true.
  if (kind == "command" && !board::truthy(*action, "exits")) {
    return std::string(runs) + " runs a line that never exits, so " + object + " could never complete.";
  }
  // An empty object still counts as keeping a script, because check_set_action files one when
  // neither a repo nor a window was given. Only a missing or null value means no script.
  bool keeps = action->contains("keepScript") && !(*action)["keepScript"].is_null();
  if (kind == "prompt" && keeps && board::text(*action, "answers") != "comments") {
    return std::string(runs) +
           " keeps a script, and a script cannot call decide. Answer with comments, or leave keepScript out.";
  }
  return std::nullopt;
}

Why unfit_before_ready(const Json& action, bool as_gate) {
  std::string name = board::text(action, "name");
  std::string kind = board::text(action, "kind");
  // A record without a kind is treated as a merge, so it is refused below like any other merge.
  if (kind.empty()) kind = "merge";
  std::string head = as_gate ? "A gate before Ready needs" : "A column before Ready runs only";
  if (kind != "prompt") return name + " is a " + kind + ". " + head + kNoWorktreeTail;
  // The value must be an explicit false. A prompt that leaves needsWorktree out is taken to need a
  // worktree.
  bool no_worktree = action.is_object() && action.contains("needsWorktree") && action["needsWorktree"] == false;
  if (!no_worktree) return name + " needs a worktree. " + head + kNoWorktreeTail;
  // Only "comments" is turned down, so a prompt that names no answer passes as a gate. A column
  // that merely runs the prompt may use either.
  if (as_gate && board::text(action, "answers") == "comments") {
    return name + " answers with comments. A gate before Ready needs a prompt that answers with decide.";
  }
  return std::nullopt;
}

// One column after "backlog" settles the question before any file is read. Otherwise the gate
// starts as the stored value and each open proposal that sets readyGate overrides it in turn, so
// the last one counts: stored "none" followed by a proposed "user" is fine.
Result<Why> leaves_ready_unguarded(const Ctx& ctx, const Json& columns) {
  if (columns.is_array()) {
    for (const auto& c : columns)
      if (board::text(c, "after") == "backlog") return Why();
  }
  auto stored = read_json(ctx, "project.json");
  if (!stored) return Err(stored.error());
  std::string gate = board::text(*stored, "readyGate");
  auto open = open_proposals(ctx, tool::update_project.name);
  if (!open) return Err(open.error());
  for (const auto& p : *open) {
    Json fields = fields_of(p.args);
    if (fields.contains("readyGate")) gate = board::as_text(fields["readyGate"]);
  }
  if (gate == "action" || gate == "none") return Why("Ready's gate is " + gate + kReadyUnguarded);
  return Why();
}

std::optional<Json> stopped_queue(const Json& columns) {
  if (!columns.is_array()) return std::nullopt;
  for (const auto& c : columns) {
    // The first column after Approved decides alone. If it has no user gate the answer is nothing,
    // even when a later column has one.
    if (board::text(c, "after") != "approved") continue;
    if (c.is_object() && c.contains("gate") && c["gate"] == "user") return c;
    return std::nullopt;
  }
  return std::nullopt;
}

Why hands_the_queue_over(const Json& before, const Json& after) {
  auto stopped = stopped_queue(after);
  if (!stopped) return std::nullopt;
  auto was = stopped_queue(before);
  // Comparing ids lets an edit through when the queue already stopped at this same column, for
  // instance a rename. A different column taking its place is still refused.
  if (was && board::text(*was, "id") == board::text(*stopped, "id")) return std::nullopt;
  std::string label = label_of(*stopped);
  return "The Approved queue would drain into " + label +
         ", and a user gate there has nobody in front of it to be the user. Gate " + label +
         " on an action, or on nothing, first.";
}

std::string read_only_refusal(const std::vector<std::string>& read_only, const std::vector<std::string>& writable) {
  std::string text = board::join(read_only, ", ") + (read_only.size() == 1 ? " is" : " are") + kReadOnlyMiddle;
  return text + (writable.empty() ? kNoWritable : "Work can happen in: " + board::join(writable, ", ") + ".");
}

// The character after the name decides where a name ends. For NAME, "$NAMES" does not match
// because "S" carries the word on, while "$NAME/bin" and "${NAME:-x}" do. A "$" that fails does
// not end the search; the next one is tried.
bool reads(std::string_view text, std::string_view name) {
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  auto read_at = [&](std::size_t start) {
    // The bound comes first because substr throws when it starts past the end of the text.
    if (start > text.size() || text.substr(start, name.size()) != name) return false;
    std::size_t end = start + name.size();
    return end == text.size() || !word(text[end]);
  };
  for (std::size_t at = text.find('$'); at != std::string_view::npos; at = text.find('$', at + 1)) {
    if (read_at(at + 1)) return true;
    if (at + 1 < text.size() && text[at + 1] == '{' && read_at(at + 2)) return true;
  }
  return false;
}

std::string label_of(const Json& column) {
  std::string name = board::text(column, "name");
  return name.empty() ? board::text(column, "id") : name;
}

// Works in two stages: build the column's own slot with the column put in, then write all slots in
// order, dropping its old copy wherever that stood. With A, B, C in one slot, replacing B without
// a position gives A, B, C again; position 1 gives B, A, C, and position 9 is clamped to the end.
Json columns_after(const Json& columns, const Json& column, std::optional<std::int64_t> position) {
  std::string slot = board::text(column, "after");
  const Json all = columns.is_array() ? columns : Json::array();
  std::optional<std::size_t> old_place;
  std::size_t count = 0;
  Json list = Json::array();
  for (const auto& c : all) {
    if (board::text(c, "after") != slot) continue;
    if (same_id(c, column)) {
      // `count` is the number of columns of this slot passed so far, so at the first match it
      // equals the index in `list`, which leaves the old copy out. Later duplicates do not move
      // it. A column coming from another slot has no old place here and goes last.
      if (!old_place) old_place = count;
    } else {
      list.push_back(c);
    }
    ++count;
  }
  std::size_t index = list.size();
  if (position) {
    index = *position - 1 < 0 ? 0 : static_cast<std::size_t>(*position - 1);
  } else if (old_place) {
    index = *old_place;
  }
  index = std::min(index, list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), column);

  Json out = Json::array();
  auto keep = [&](const Json& c) { return !same_id(c, column); };
  for (const char* s : kSlots) {
    if (slot == s) {
      for (const auto& c : list) out.push_back(c);
      continue;
    }
    for (const auto& c : all)
      if (board::text(c, "after") == s && keep(c)) out.push_back(c);
  }
  bool known_slot = std::find(std::begin(kSlots), std::end(kSlots), slot) != std::end(kSlots);
  for (const auto& c : all) {
    std::string after = board::text(c, "after");
    if (after == "backlog" || after == "review" || after == "approved") continue;
    // When the column's slot is not one of the three, its neighbours are skipped here because
    // `list` already holds them and is appended below.
    if (known_slot || after != slot) {
      if (keep(c)) out.push_back(c);
    }
  }
  if (!known_slot) {
    for (const auto& c : list) out.push_back(c);
  }
  return out;
}

Result<std::vector<std::string>> started_in(const Ctx& ctx, std::string_view column_id) {
  auto tasks = read_tasks(ctx);
  if (!tasks) return Err(tasks.error());
  std::vector<std::string> titles;
  for (const auto& c : **tasks)
    if (board::text(c, "column") == column_id && board::ever_started(c)) titles.push_back(board::text(c, "title"));
  return titles;
}

Result<Json> actions_and_proposed(const Ctx& ctx) {
  auto stored = actions(ctx);
  if (!stored) return Err(stored.error());
  Json list = *stored;
  auto open = open_proposals_of(ctx, {std::string(tool::set_action.name), std::string(tool::delete_action.name)});
  if (!open) return Err(open.error());
  for (const auto& p : *open) {
    if (p.tool != tool::set_action.name || !p.args.is_object() || !p.args.contains("action")) continue;
    const Json& action = p.args["action"];
    // A proposal under a name already in the list leaves the earlier record in place, so the list
    // answers which names exist, not what a proposed change would make of them.
    if (!action_named(list, board::text(action, "name"))) list.push_back(action);
  }
  // Deletions run after the additions, so an action that exists only as a proposal can be taken
  // out too.
  for (const auto& p : *open) {
    if (p.tool != tool::delete_action.name) continue;
    list = without(list, "name", board::text(p.args, "name"));
  }
  return list;
}

Result<Json> columns_and_proposed(const Ctx& ctx, const Json& columns) {
  Json list = columns.is_array() ? columns : Json::array();
  auto open = open_proposals_of(ctx, {std::string(tool::set_column.name), std::string(tool::delete_column.name)});
  if (!open) return Err(open.error());
  // Proposals are applied one at a time because a position counts in the list as the earlier ones
  // left it. Only two tools were asked for, so what is not set_column here is delete_column.
  for (const auto& p : *open) {
    if (p.tool == tool::set_column.name) {
      std::optional<std::int64_t> position;
      if (p.args.is_object() && p.args.contains("position") && p.args["position"].is_number_integer()) {
        position = p.args["position"].get<std::int64_t>();
      }
      list = columns_after(list, proposed_column(p.args), position);
    } else {
      list = without(list, "id", board::text(p.args, "id"));
    }
  }
  return list;
}

Result<std::vector<Gate>> gates_and_proposed(const Ctx& ctx, bool with_current) {
  auto stored = read_json(ctx, "project.json");
  if (!stored) return Err(stored.error());
  auto updates = open_proposals(ctx, tool::update_project.name);
  if (!updates) return Err(updates.error());
  auto sets = open_proposals(ctx, tool::set_column.name);
  if (!sets) return Err(sets.error());

  std::vector<Gate> gates;
  for (auto [label, key, before] :
       {std::tuple("Ready", "readyGate", true), std::tuple("Approved", "approvedGate", false)}) {
    std::string runs_key = std::string(key) + "Runs";
    std::string gate = board::text(*stored, key);
    std::string runs = board::text(*stored, runs_key);
    std::vector<Gate> proposed;
    for (const auto& p : *updates) {
      Json fields = fields_of(p.args);
      // A proposal may give only the gate or only its action. The other half is filled from the
      // stored project: with "action" and "Ship" stored, a proposal of approvedGateRuns "Lint"
      // yields "action" with "Lint".
      if (!fields.contains(key) && !fields.contains(runs_key)) continue;
      proposed.push_back({label, fields.contains(key) ? board::as_text(fields[key]) : gate,
                          fields.contains(runs_key) ? board::as_text(fields[runs_key]) : runs, before});
    }
    // Leaving out the stored gate lets check_delete_action pass once a proposal has moved that
    // gate off the action.
    if (with_current || proposed.empty()) gates.push_back({label, gate, runs, before});
    for (auto& g : proposed) gates.push_back(std::move(g));
  }

  auto entry = [](const Json& c) {
    return Gate{label_of(c), board::text(c, "gate"), board::text(c, "gateRuns"), board::text(c, "after") == "backlog"};
  };
  for (const auto& c : board::list(*stored, "columns")) {
    if (!with_current) {
      bool replaced = std::any_of(sets->begin(), sets->end(), [&](const Proposal& p) {
        Json proposed = proposed_column(p.args);
        // The id test keeps a proposal without an id from standing in for a stored column that has
        // none either.
        return has_id(proposed) && board::text(proposed, "id") == board::text(c, "id");
      });
      if (replaced) continue;
    }
    gates.push_back(entry(c));
  }
  for (const auto& p : *sets) gates.push_back(entry(proposed_column(p.args)));
  return gates;
}

}  // namespace mcp::project
