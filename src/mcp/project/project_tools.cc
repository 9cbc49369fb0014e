/*
 * Reports a project's set-up with the problems found in it, and turns requested changes into
 * proposals. A change arrives as JSON, is decoded into a typed record, goes through its check
 * function, and the resulting Filing is handed to propose. The recheck path takes the args of such
 * a proposal, rebuilds the record, runs the same check against the project's present state and
 * returns the args without filing them. The shape a check files and the shape recheck takes apart
 * therefore have to change together.
 */
#include "mcp/project/project_tools.h"

#include <algorithm>

#include "commands.h"
#include "mcp/cards.h"
#include "mcp/decode.h"
#include "mcp/handshake.h"
#include "mcp/project/project.h"
#include "mcp/project/project_common.h"
#include "mcp/project/project_schema.h"
#include "mcp/readers.h"
#include "mcp/tasks/task_views.h"
#include "paths.h"

namespace mcp::project {

using namespace detail;

namespace {

// get_project
constexpr const char* kNoColumnBeforeReady = ", and the project has no column before Ready. Backlog drains on its own.";
constexpr const char* kQueueStops =
    ", and a user gate there has nobody in front of it to be the user. Every card it merges stops in Approved.";
constexpr const char* kNoSuchAction = ", and the project has no action of that name.";

}  // namespace

// Cleans a path by its text alone, without touching the disk. With a home of /home/me, "
// ~/src//app/./ " becomes "/home/me/src/app". ".." is kept as it stands, a relative path stays
// relative, and empty input gives an empty string.
std::string expanded(std::string_view path) {
  std::string p = trimmed(path);
  // Only a bare "~" or a leading "~/" is expanded; "~name" is left as typed. Without a known home
  // the "~" stays as an ordinary part.
  if (p == "~" || p.starts_with("~/")) {
    if (auto home = paths::home()) p = home->string() + p.substr(1);
  }
  bool absolute = p.starts_with("/");
  std::vector<std::string> parts;
  std::size_t start = 0;
  // `<=` lets the last part through even when it is empty. The loop ends because a missing slash
  // puts `end` at the size and `start` one past it.
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  out += board::join(parts, "/");
  return out;
}

// Only failed reads end the call with an error. A faulty set-up is still returned, with its faults
// listed under `problems`.
Result<Json> get_project(Ctx& ctx, const Empty&) {
  auto stored = read_json(ctx, "project.json");
  if (!stored) return Err(stored.error());
  auto listed = repos(ctx);
  if (!listed) return Err(listed.error());
  const Json& p = *stored;
  // A key that is not stored comes out as null, so the caller can tell it from an empty string.
  // The contains test has to come first, as [] on a const object may not be used with a missing
  // key.
  auto as_stored = [&](const char* key) { return p.contains(key) ? p[key] : Json(); };
  Json out = Json::object();
  out["name"] = as_stored("name");
  out["repos"] = *listed;
  for (const char* key : {"ticketBranch", "ticketBranches", "ticketUrl", "assistantInstructions", "taskInstructions"})
    out[key] = as_stored(key);
  for (const char* key : {"assistantAllow", "actions", "columns", "fields"}) out[key] = board::list(p, key);
  for (const char* key : {"reviewRuns", "readyGate", "readyGateRuns", "approvedGate", "approvedGateRuns"})
    out[key] = board::text(p, key);
  const Json columns = stored_columns(p);
  auto order = board::order(columns);
  out["columnOrder"] = order;
  Json active = board::active(ctx.root);
  // The limit is read through ctx.root, not from this project's project.json, and 3 stands in when
  // none is set.
  out["maxConcurrent"] = active.contains("maxConcurrent") ? active["maxConcurrent"] : Json(3);

  const Json actions = board::list(p, "actions");
  bool before_ready_exists =
      std::any_of(columns.begin(), columns.end(), [](const Json& c) { return board::text(c, "after") == "backlog"; });
  auto queue = stopped_queue(columns);
  Json problems = Json::array();
  for (const auto& id : order) {
    // Declared inside the loop so they start empty for each column. Ready sets no `run` and Review
    // no gate, and an empty value keeps the missing one out of the checks on `run`.
    std::string label, run, gate, gate_runs;
    bool before_ready = false;
    if (id == "ready") {
      label = "Ready", gate = board::text(p, "readyGate"), gate_runs = board::text(p, "readyGateRuns");
      before_ready = true;
    } else if (id == "review") {
      label = "Review", run = board::text(p, "reviewRuns");
    } else if (id == "approved") {
      label = "Approved", gate = board::text(p, "approvedGate"), gate_runs = board::text(p, "approvedGateRuns");
    } else {
      auto it = std::find_if(columns.begin(), columns.end(), [&](const Json& c) { return board::text(c, "id") == id; });
      // An id in the order that is none of the three named above and has no stored column has no
      // settings to judge.
      if (it == columns.end()) continue;
      label = label_of(*it), run = board::text(*it, "runs"), gate = board::text(*it, "gate");
      gate_runs = board::text(*it, "gateRuns");
      before_ready = board::text(*it, "after") == "backlog";
    }
    // An unknown action name is reported only when a name is set; a column that runs nothing
    // passes quietly.
    if (const Json* action = named(actions, run)) {
      if (before_ready) {
        if (auto why = unfit_before_ready(*action, false)) problems.push_back(label + " runs " + run + ". " + *why);
      }
    } else if (!run.empty()) {
      problems.push_back(label + " runs " + run + kNoSuchAction);
    }
    // One chain, so a gate that is already wrong gets a single message. Whether its action fits
    // before Ready is asked only once the gate itself holds up.
    if (auto why = gate_reason(gate, gate_runs, actions, label)) {
      problems.push_back(*why);
    } else if (gate == "action" && before_ready) {
      if (const Json* action = named(actions, gate_runs)) {
        if (auto why = unfit_before_ready(*action, true)) {
          problems.push_back("The gate into " + label + " runs " + gate_runs + ". " + *why);
        }
      }
    }
    // The same rule check_update_project enforces, applied here to what is stored: a Ready gate of
    // "none" or "action" needs a column placed after "backlog".
    if (id == "ready" && (gate == "action" || gate == "none") && !before_ready_exists) {
      problems.push_back("Ready's gate is " + gate + kNoColumnBeforeReady);
    }
    if (queue && board::text(*queue, "id") == id) {
      problems.push_back("The Approved queue drains into " + label + kQueueStops);
    }
  }
  out["problems"] = problems;
  return out;
}
using tasks::decoded;

namespace {

Result<Json> filed(Ctx& ctx, std::string_view tool, Result<Filing> filing) {
  // A failed check returns before propose is reached, so a refused change is never filed.
  if (!filing) return Err(filing.error());
  return propose(ctx, tool, std::move(filing->args), filing->summary);
}

// Runs a check on a record decoded from `record`; answers the args it would file.
template <class R>
Result<Json> checked(const Ctx& ctx, const Json& record, Result<Filing> (*check)(const Ctx&, const R&)) {
  // R follows from the check that is passed in, so choosing the check also chooses how the record
  // is decoded.
  auto decoded_record = decode<R>(record);
  if (!decoded_record) return Err(decoded_record.error());
  auto filing = check(ctx, *decoded_record);
  if (!filing) return Err(filing.error());
  // The args come from the check, not from `record`, so they carry its trimming. The summary is
  // dropped because nothing is filed here.
  return std::move(filing->args);
}

// The record a filed proposal came from: the keys of `inner` (an object under that key of the
// args) beside the args' own `outer` keys. A key the args should not hold is refused the way the
// decoder refuses an unknown field; an outer key inside `inner` is refused too.
Result<Json> unfolded(const Json& args, std::string_view inner, const std::vector<std::string_view>& outer) {
  // Flattens {"repo": "app", "position": 1, "fields": {"name": "x"}} into {"name": "x", "repo":
  // "app", "position": 1}, the flat form the decoder reads.
  if (!args.is_object()) return Err(decoding::invalid_type(args, "a map"));
  std::vector<std::string_view> names = outer;
  names.push_back(inner);
  for (const auto& [key, value] : args.items()) {
    if (std::find(names.begin(), names.end(), key) == names.end()) return Err(decoding::unknown_field(key, names));
  }
  if (!args.contains(inner)) return Err("missing field `" + std::string(inner) + "`");
  const Json& within = args[std::string(inner)];
  if (!within.is_object()) return Err(decoding::invalid_type(within, "a map"));
  Json record = within;
  for (const auto& key : outer) {
    // A key present in both places would leave two values for one field, so it is refused instead
    // of letting one overwrite the other.
    if (record.contains(key)) return Err(std::string(key) + " goes beside " + std::string(inner) + ", not inside it.");
    // An absent outer key is left out and not set to null, so the decoder sees it as not passed.
    if (args.contains(key)) record[std::string(key)] = args[std::string(key)];
  }
  return record;
}

}  // namespace

// The explicit template arguments pick the overload that takes Empty; the bare name also stands
// for this JSON one.
Result<Json> get_project(Ctx& ctx, const Json& args) { return decoded<Empty, Ctx>(ctx, args, get_project); }

// The name filed with the proposal comes from the tool's declaration, the same constant recheck
// compares with, so a renamed tool still matches on both sides.
Result<Json> update_project(Ctx& ctx, const ProjectArgs& args) {
  return filed(ctx, tool::update_project.name, check_update_project(ctx, args));
}
Result<Json> add_repo(Ctx& ctx, const AddRepoArgs& args) {
  return filed(ctx, tool::add_repo.name, check_add_repo(ctx, args));
}
Result<Json> update_repo(Ctx& ctx, const UpdateRepoArgs& args) {
  return filed(ctx, tool::update_repo.name, check_update_repo(ctx, args));
}
Result<Json> remove_repo(Ctx& ctx, const RepoArg& args) {
  return filed(ctx, tool::remove_repo.name, check_remove_repo(ctx, args));
}
Result<Json> set_action(Ctx& ctx, const ActionArgs& args) {
  return filed(ctx, tool::set_action.name, check_set_action(ctx, args));
}
Result<Json> delete_action(Ctx& ctx, const NameArg& args) {
  return filed(ctx, tool::delete_action.name, check_delete_action(ctx, args));
}
Result<Json> set_column(Ctx& ctx, const ColumnArgs& args) {
  return filed(ctx, tool::set_column.name, check_set_column(ctx, args));
}
Result<Json> delete_column(Ctx& ctx, const IdArg& args) {
  return filed(ctx, tool::delete_column.name, check_delete_column(ctx, args));
}

// These overloads take raw JSON, decode it and go on to the typed ones above, so callers with a
// ready record can skip the decoding.
Result<Json> update_project(Ctx& ctx, const Json& args) { return decoded<ProjectArgs, Ctx>(ctx, args, update_project); }
Result<Json> add_repo(Ctx& ctx, const Json& args) { return decoded<AddRepoArgs, Ctx>(ctx, args, add_repo); }
Result<Json> update_repo(Ctx& ctx, const Json& args) { return decoded<UpdateRepoArgs, Ctx>(ctx, args, update_repo); }
Result<Json> remove_repo(Ctx& ctx, const Json& args) { return decoded<RepoArg, Ctx>(ctx, args, remove_repo); }
Result<Json> set_action(Ctx& ctx, const Json& args) { return decoded<ActionArgs, Ctx>(ctx, args, set_action); }
Result<Json> delete_action(Ctx& ctx, const Json& args) { return decoded<NameArg, Ctx>(ctx, args, delete_action); }
Result<Json> set_column(Ctx& ctx, const Json& args) { return decoded<ColumnArgs, Ctx>(ctx, args, set_column); }
Result<Json> delete_column(Ctx& ctx, const Json& args) { return decoded<IdArg, Ctx>(ctx, args, delete_column); }

// Picks the check by tool name and answers the args it would file now. These can differ from the
// ones passed in, as each check works its values out afresh.
Result<Json> recheck(const Ctx& ctx, std::string_view tool, const Json& args) {
  if (tool == tool::update_project.name) {
    if (!args.is_object()) return Err(decoding::invalid_type(args, "a map"));
    // All the settings sit inside `fields`, so there are no outer keys to merge and the envelope
    // is checked here instead of in unfolded.
    for (const auto& [key, value] : args.items()) {
      if (key != "fields") return Err(decoding::unknown_field(key, {"fields"}));
    }
    if (!args.contains("fields")) return Err("missing field `fields`");
    return checked(ctx, args["fields"], check_update_project);
  }
  // For these four the args already have the form of the record, so they are decoded as they are.
  if (tool == tool::add_repo.name) return checked(ctx, args, check_add_repo);
  if (tool == tool::remove_repo.name) return checked(ctx, args, check_remove_repo);
  if (tool == tool::delete_action.name) return checked(ctx, args, check_delete_action);
  if (tool == tool::delete_column.name) return checked(ctx, args, check_delete_column);
  const bool repo = tool == tool::update_repo.name;
  if (repo || tool == tool::set_action.name || tool == tool::set_column.name) {
    // An update_repo proposal keeps both `repo` and `position` beside `fields`; the action and
    // column tools keep only `position` outside their object.
    auto record = repo ? unfolded(args, "fields", {"repo", "position"})
                       : unfolded(args, tool == tool::set_action.name ? "action" : "column", {"position"});
    if (!record) return Err(record.error());
    if (repo) return checked(ctx, *record, check_update_repo);
    if (tool == tool::set_action.name) return checked(ctx, *record, check_set_action);
    return checked(ctx, *record, check_set_column);
  }
  // Reached by any name not matched above, get_project included, since reading files no proposal.
  return Err("Morvex does not know the tool " + std::string(tool) + ". Nothing changed.");
}

void register_commands(commands::Table& t) {
  using commands::Args;
  using commands::Reply;
  using commands::Runs;
  // Proposal lines can be written by hand: the app applies what the tool would file today.
  t.add("recheck_proposal", Runs::worker, [](Args& a) -> Reply {
    auto project = a.text("project");
    auto tool = a.text("tool");
    auto args = a.value("args");
    // One test after all three reads covers a failure in any of them.
    if (!a) return a.error();
    // The id becomes a directory name in the path below, so it has to pass paths::name before it
    // is joined.
    auto id = paths::name("project id", project);
    if (!id) return Err(id.error());
    auto root = paths::root();
    if (!root) return Err(root.error());
    // The context is put together by hand from the root and the project id, and recheck only reads
    // through it. The checks therefore judge the proposal by the project as it is at this call.
    Ctx ctx;
    ctx.root = *root;
    ctx.project = *root / "projects" / *id;
    ctx.events = ctx.project / "events";
    ctx.role = Role::assistant;
    ctx.own_log = false;
    return recheck(ctx, tool, args);
  });
}

}  // namespace mcp::project
