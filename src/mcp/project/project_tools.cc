#include "mcp/project/project_tools.h"

#include <algorithm>

#include "commands.h"
#include "mcp/action/action_schema.h"
#include "mcp/cards.h"
#include "mcp/decode.h"
#include "mcp/handshake.h"
#include "mcp/project/project.h"
#include "mcp/project/project_schema.h"
#include "mcp/readers.h"
#include "mcp/tasks/task_views.h"
#include "paths.h"
#include "refname.h"

namespace mcp::project {

namespace {

// get_project
constexpr const char* kNoColumnBeforeReady = ", and the project has no column before Ready. Backlog drains on its own.";
constexpr const char* kQueueStops =
    ", and a user gate there has nobody in front of it to be the user. Every card it merges stops in Approved.";
constexpr const char* kNoSuchAction = ", and the project has no action of that name.";

// update_project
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
constexpr const char* kNothingForProject =
    "Nothing to change. Pass at least one of name, ticketBranch, ticketBranches, ticketUrl, assistantInstructions, "
    "taskInstructions, assistantAllow, reviewRuns, readyGate, readyGateRuns, approvedGate, approvedGateRuns, "
    "maxConcurrent.";
constexpr const char* kGates = "They are: user, none, action.";

// Repo tools
constexpr const char* kAlreadyRegistered = "That repo is already registered on this project.";
// The app probes a path from its own working folder, not this server's, so both must read it alike.
constexpr const char* kNotFullPath = " is not a full path. Name the folder from / or from ~/.";
constexpr const char* kNowhereToWork = " is the only repo cards can work in, so this would leave nowhere to file work.";
constexpr const char* kRepoNameFolder =
    " cannot be a repo's name: it becomes a folder of each card's work, so it cannot be \".\" or \"..\", or hold "
    "\"/\".";
constexpr const char* kNeedsBranch = "A repo forks its cards from a branch, so it needs one named.";
constexpr const char* kLastWritable =
    " is the only repo cards can work in on this project, so making it read-only would leave nowhere to file work.";
constexpr const char* kNothingForRepo =
    "Nothing to change. Pass at least one of path, defaultBranch, setup, readOnly, displayName, position.";
constexpr const char* kOnlyRepo =
    " is the only repo on this project, and a project without one has nothing to file work against. Add another "
    "before dropping it.";
constexpr const char* kStranded = ". Dropping it from the project would strand them. Take those cards to Done first.";

// set_action
constexpr const char* kNeedsLabel = "An action needs a label. It is the button.";
constexpr const char* kKinds = "They are: merge, command, prompt.";
constexpr const char* kNoRepoless = "A merge with no repos merges nothing. Leave repos out for all of them.";
constexpr const char* kMergeParams = "A merge has no text to read a parameter out of, so leave params out of it.";
constexpr const char* kParamShape = "Each param is an object with a name, and optionally a default.";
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

// Columns
constexpr const char* kColumnLabel = "A column needs a label. It is the header the board draws.";
constexpr const char* kSlotTail =
    ". A column follows backlog, review or approved. Ready and Development each carry machinery keyed to their place "
    "in the order, so no column follows either one.";
constexpr const char* kStartedBeforeReady = " started. A card that started cannot sit before Ready.";

const std::vector<std::string> kAgentIds = {"claude", "codex", "grok", "agy", "opencode"};

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string trimmed(std::string_view text) { return std::string(mcp::trim(text)); }

std::string plural(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

const Json* named(const Json& actions, std::string_view name) {
  for (const auto& a : actions)
    if (board::text(a, "name") == name) return &a;
  return nullptr;
}

std::vector<std::string> names_of(const Json& actions) {
  std::vector<std::string> names;
  for (const auto& a : actions) names.push_back(board::text(a, "name"));
  return names;
}

std::string no_action(std::string_view name, const std::vector<std::string>& names) {
  std::string head = "This project has no action called " + std::string(name) + ".";
  return head + (names.empty() ? " It has none." : " It has: " + board::join(names, ", ") + ".");
}

std::string no_column(std::string_view id, const Json& columns) {
  std::vector<std::string> ids;
  for (const auto& c : columns) ids.push_back(board::text(c, "id"));
  std::string head = "This project has no column called " + std::string(id) + ".";
  return head + (ids.empty() ? " It names none of its own." : " It names: " + board::join(ids, ", ") + ".");
}

std::string no_repo(std::string_view repo, const std::vector<std::string>& all) {
  return "This project has no repo called " + std::string(repo) + ". It has: " + board::join(all, ", ");
}

// Branch values reach git when the app applies them: refuse what git would refuse, and anything
// that could pass for an option.
Result<Ok> branch_ok(std::string_view what, std::string_view value) { return refname::check(what, value); }

// A pattern is a branch once its tokens are filled, so it is checked with a word in their place.
Result<Ok> pattern_ok(const std::string& pattern) {
  std::string filled = pattern;
  for (const char* token : {"{ticket}", "{key}", "{feature}"}) {
    for (std::size_t at; (at = filled.find(token)) != std::string::npos;)
      filled.replace(at, std::string(token).size(), "word");
  }
  auto ok = refname::check("", filled);
  if (ok) return Ok{};
  const std::string& e = ok.error();
  return Err("The ticket branch pattern `" + pattern + "` " + e.substr(e.find("cannot name")));
}

// A repo name becomes one path part of every card's work folder.
bool folder_name_ok(std::string_view name) {
  return name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool any_white_space(std::string_view text) {
  // Trimming removes Unicode white space only at the ends, so a shorter trim of a piece means a space inside.
  for (std::size_t i = 0; i < text.size();) {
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

std::string sorted_keys(const Json& fields) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : fields.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return board::join(keys, ", ");
}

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
  if (auto why = gate_reason(pair.gate, pair.runs, *actions)) return Err(*why);
  if (gate) fields[key] = pair.gate;
  if (runs) fields[runs_key] = pair.runs;
  return pair;
}

Json stored_columns(const Json& project) { return board::list(project, "columns"); }

// Whether a repo other than `except` is registered at the path (stored paths expanded alike).
bool registered_at(const Json& repos, const std::string& path, std::string_view except = {}) {
  for (const auto& r : repos) {
    if (!r.is_object() || !r.contains("path") || !r["path"].is_string()) continue;
    if (!except.empty() && board::text(r, "name") == except) continue;
    if (expanded(board::text(r, "path")) == path) return true;
  }
  return false;
}

}  // namespace

std::string expanded(std::string_view path) {
  std::string p = trimmed(path);
  if (p == "~" || p.starts_with("~/")) {
    if (auto home = paths::home()) p = home->string() + p.substr(1);
  }
  bool absolute = p.starts_with("/");
  std::vector<std::string> parts;
  std::size_t start = 0;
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

Result<Json> get_project(Ctx& ctx, const Empty&) {
  auto stored = read_json(ctx, "project.json");
  if (!stored) return Err(stored.error());
  auto listed = repos(ctx);
  if (!listed) return Err(listed.error());
  const Json& p = *stored;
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
  out["maxConcurrent"] = active.contains("maxConcurrent") ? active["maxConcurrent"] : Json(3);

  const Json actions = board::list(p, "actions");
  bool before_ready_exists =
      std::any_of(columns.begin(), columns.end(), [](const Json& c) { return board::text(c, "after") == "backlog"; });
  auto queue = stopped_queue(columns);
  Json problems = Json::array();
  for (const auto& id : order) {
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
      if (it == columns.end()) continue;
      label = label_of(*it), run = board::text(*it, "runs"), gate = board::text(*it, "gate");
      gate_runs = board::text(*it, "gateRuns");
      before_ready = board::text(*it, "after") == "backlog";
    }
    if (const Json* action = named(actions, run)) {
      if (before_ready) {
        if (auto why = unfit_before_ready(*action, false)) problems.push_back(label + " runs " + run + ". " + *why);
      }
    } else if (!run.empty()) {
      problems.push_back(label + " runs " + run + kNoSuchAction);
    }
    if (auto why = gate_reason(gate, gate_runs, actions, label)) {
      problems.push_back(*why);
    } else if (gate == "action" && before_ready) {
      if (const Json* action = named(actions, gate_runs)) {
        if (auto why = unfit_before_ready(*action, true)) {
          problems.push_back("The gate into " + label + " runs " + gate_runs + ". " + *why);
        }
      }
    }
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

Result<Filing> check_update_project(const Ctx& ctx, const ProjectArgs& args) {
  Json fields = Json::object();
  if (args.name) {
    std::string name = trimmed(*args.name);
    if (name.empty()) return Err(kNeedsName);
    fields["name"] = name;
  }
  if (args.ticketBranch) {
    std::string pattern = trimmed(*args.ticketBranch);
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
      if (key.empty()) return Err(kMappedNeedsKey);
      if (!value.is_string()) return Err(key + " maps to a branch name, as a string.");
      std::string branch = trimmed(value.get<std::string>());
      if (any_white_space(branch)) return Err("\"" + branch + "\" has a space in it, and a branch name cannot.");
      if (!branch.empty()) {
        if (auto ok = branch_ok("The branch of " + key, branch); !ok) return Err(ok.error());
      }
      mapped[key] = branch;
    }
    fields["ticketBranches"] = mapped;
  }
  if (args.ticketUrl) {
    std::string url = trimmed(*args.ticketUrl);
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
      if (!entry.is_string()) continue;
      std::string pattern = trimmed(entry.get<std::string>());
      if (!pattern.empty()) patterns.push_back(pattern);
    }
    fields["assistantAllow"] = patterns;
  }
  if (args.reviewRuns) {
    std::string runs = trimmed(*args.reviewRuns);
    if (!runs.empty()) {
      auto actions = actions_and_proposed(ctx);
      if (!actions) return Err(actions.error());
      if (!named(*actions, runs)) return Err(no_action(runs, names_of(*actions)));
    }
    fields["reviewRuns"] = runs;
  }
  auto ready = gate_pair(ctx, "readyGate", args.readyGate, args.readyGateRuns, fields);
  if (!ready) return Err(ready.error());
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
      if (const Json* action = named(*actions, ready->runs)) {
        if (auto why = unfit_before_ready(*action, true)) return Err(*why);
      }
    }
  }
  auto approved = gate_pair(ctx, "approvedGate", args.approvedGate, args.approvedGateRuns, fields);
  if (!approved) return Err(approved.error());
  if (args.maxConcurrent) {
    if (*args.maxConcurrent < 1) return Err(kOneSession);
    fields["maxConcurrent"] = *args.maxConcurrent;
  }
  if (fields.empty()) return Err(kNothingForProject);
  std::string asked = "Change " + sorted_keys(fields) + " on this project.";
  return Filing{Json{{"fields", fields}}, asked};
}

Result<Filing> check_add_repo(const Ctx& ctx, const AddRepoArgs& args) {
  std::string path = expanded(args.path);
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return Err("No directory at " + path + ".");
  if (!path.starts_with("/")) return Err(path + kNotFullPath);
  auto listed = repos(ctx);
  if (!listed) return Err(listed.error());
  if (registered_at(*listed, path)) return Err(kAlreadyRegistered);
  std::string name = args.name ? trimmed(*args.name) : "";
  if (!name.empty()) {
    if (!folder_name_ok(name)) return Err("\"" + name + "\"" + kRepoNameFolder);
    for (const auto& r : *listed) {
      if (board::text(r, "name") == name) return Err("Another repo on this project is already called " + name + ".");
    }
  }
  Json filed = {{"path", path}};
  if (!name.empty()) filed["name"] = name;
  std::string asked = name.empty() ? "Register " + path + " on this project."
                                   : "Register " + path + " as " + name + " on this project.";
  return Filing{filed, asked};
}

Result<Filing> check_update_repo(const Ctx& ctx, const UpdateRepoArgs& args) {
  auto repo = repo_named(ctx, args.repo);
  if (!repo) return Err(repo.error());
  Json fields = Json::object();
  if (args.path) {
    std::string path = expanded(*args.path);
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return Err("No directory at " + path + ".");
    if (!path.starts_with("/")) return Err(path + kNotFullPath);
    auto listed = repos(ctx);
    if (!listed) return Err(listed.error());
    if (registered_at(*listed, path, args.repo)) return Err(kAlreadyRegistered);
    fields["path"] = path;
  }
  if (args.defaultBranch) {
    std::string branch = trimmed(*args.defaultBranch);
    if (branch.empty()) return Err(kNeedsBranch);
    if (auto ok = branch_ok("The default branch", branch); !ok) return Err(ok.error());
    fields["defaultBranch"] = branch;
  }
  if (args.setup) fields["setup"] = trimmed(*args.setup);
  if (args.readOnly) {
    if (*args.readOnly) {
      auto writable = writable_repo_names(ctx);
      if (!writable) return Err(writable.error());
      if (*writable == std::vector<std::string>{args.repo}) return Err(args.repo + kLastWritable);
    }
    fields["readOnly"] = *args.readOnly;
  }
  if (args.displayName) fields["displayName"] = trimmed(*args.displayName);
  Json filed = {{"repo", args.repo}, {"fields", fields}};
  std::string keys = sorted_keys(fields);
  if (args.position) {
    auto listed = repos(ctx);
    if (!listed) return Err(listed.error());
    auto n = static_cast<std::int64_t>(listed->size());
    if (*args.position < 1 || *args.position > n) {
      return Err("This project has " + std::to_string(n) + " repos, so position must be 1 to " + std::to_string(n) +
                 ".");
    }
    filed["position"] = *args.position;
    keys += keys.empty() ? "merge order" : ", merge order";
  }
  if (fields.empty() && !args.position) return Err(kNothingForRepo);
  return Filing{filed, "Change " + keys + " on " + args.repo + "."};
}

Result<Filing> check_remove_repo(const Ctx& ctx, const RepoArg& args) {
  auto repo = repo_named(ctx, args.repo);
  if (!repo) return Err(repo.error());
  auto listed = repos(ctx);
  if (!listed) return Err(listed.error());
  if (listed->size() == 1) return Err(args.repo + kOnlyRepo);
  auto tasks = read_tasks(ctx);
  if (!tasks) return Err(tasks.error());
  std::vector<std::string> titles;
  for (const auto& c : **tasks) {
    if (contains(board::strings(c, "repos"), args.repo) && board::truthy(c, "started")) {
      titles.push_back(board::text(c, "title"));
    }
  }
  if (!titles.empty()) return Err(args.repo + " has worktrees on it \u2014 " + board::join(titles, ", ") + kStranded);
  auto writable = writable_repo_names(ctx);
  if (!writable) return Err(writable.error());
  if (*writable == std::vector<std::string>{args.repo}) return Err(args.repo + kNowhereToWork);
  return Filing{Json{{"repo", args.repo}}, "Drop " + args.repo + " from this project."};
}

Result<Filing> check_set_action(const Ctx& ctx, const ActionArgs& args) {
  if (!args.extra.value.empty()) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : args.extra.value.items()) keys.push_back(key);
    return Err("An action has no " + board::join(keys, " or ") + " to it.");
  }
  const std::string name = trimmed(args.name);
  if (name.empty()) return Err(kNeedsLabel);
  const std::string& kind = args.kind;
  if (kind != "merge" && kind != "command" && kind != "prompt") return Err("No kind called " + kind + ". " + kKinds);

  std::vector<std::string> foreign;
  const std::pair<const char*, const Text*> texts[] = {
      {"merge", &args.merge}, {"command", &args.command}, {"prompt", &args.prompt}};
  const Text* own = nullptr;
  for (const auto& [key, value] : texts) {
    if (key == kind)
      own = value;
    else if (*value)
      foreign.push_back(key);
  }
  if (!foreign.empty()) return Err("A " + kind + " action has no " + board::join(foreign, " or ") + " to it.");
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
      if (contains(seen, param_name)) {
        return Err(param_name + " is named twice. Two params under one name are one variable.");
      }
      seen.push_back(param_name);
      if (!reads(text, param_name)) {
        return Err("The " + kind + " never reads " + param_name + ". Write ${" + param_name +
                   "} where the value goes.");
      }
      Json entry = {{"name", param_name}};
      if (param.contains("default") && !param["default"].is_null()) entry["default"] = param["default"];
      kept.push_back(entry);
    }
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
    if (kind == "command" && !(args.exits && *args.exits)) return Err(kQueueExits);
    record["queue"] = "repo";
  }
  if (args.keepScript) {
    if (kind != "prompt") {
      return Err("Only a prompt keeps a script. A " + kind + " runs without a turn, so leave keepScript out of it.");
    }
    if (args.needsWorktree && !*args.needsWorktree) return Err(kKeepNeedsWorktree);
    std::string repo = args.keepScript->repo ? trimmed(*args.keepScript->repo) : "";
    if (!repo.empty() && !contains(*all_repos, repo)) return Err("This project has no repo called " + repo + ".");
    Json keep = Json::object();
    if (!repo.empty()) keep["repo"] = repo;
    if (args.keepScript->window && *args.keepScript->window) keep["window"] = true;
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
    if (!line.empty()) record["check"] = line;
  }
  if (args.askOnConflict) {
    if (kind != "merge") {
      return Err("Only a merge conflicts, so only a merge asks on a conflict. Leave askOnConflict out of a " + kind +
                 ".");
    }
    if (*args.askOnConflict) record["askOnConflict"] = true;
  }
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
  if (args.agent && !contains(kAgentIds, *args.agent)) return Err("No agent called " + *args.agent + ". " + kAgents);
  if (args.answers && *args.answers != "comments" && *args.answers != action::tool::decide.name) {
    return Err("No answer called " + *args.answers + ". They are: comments, decide.");
  }
  if (args.maxRounds && *args.maxRounds < 1) return Err(kOneRound);
  if (args.showIn) {
    auto places = columns_with_proposed(ctx);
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

  auto gates = gates_and_proposed(ctx, true);
  if (!gates) return Err(gates.error());
  const Json alone = Json::array({record});
  for (const auto& g : *gates) {
    if (g.runs != name) continue;
    if (auto why = gate_reason(g.gate, name, alone, g.label)) return Err(*why);
    if (g.gate == "action" && g.before_ready) {
      if (auto why = unfit_before_ready(record, true))
        return Err("The gate into " + g.label + " runs " + name + ". " + *why);
    }
  }
  auto stored = read_json(ctx, "project.json");
  if (!stored) return Err(stored.error());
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
  auto gates = gates_and_proposed(ctx, false);
  if (!gates) return Err(gates.error());
  std::vector<std::string> labels;
  for (const auto& g : *gates) {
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

Result<Filing> check_set_column(const Ctx& ctx, const ColumnArgs& args) {
  const std::string name = trimmed(args.name);
  if (name.empty()) return Err(kColumnLabel);
  const std::string slot = trimmed(args.after);
  if (slot != "backlog" && slot != "review" && slot != "approved") return Err("No slot called " + slot + kSlotTail);
  const std::string slot_label = slot == "backlog" ? "Backlog" : slot == "review" ? "Review" : "Approved";
  auto stored = read_json(ctx, "project.json");
  if (!stored) return Err(stored.error());
  const Json columns = stored_columns(*stored);

  const Json* existing = nullptr;
  std::string id;
  if (args.id) {
    id = trimmed(*args.id);
    for (const auto& c : columns)
      if (board::text(c, "id") == id) existing = &c, id = board::text(c, "id");
    if (!existing) return Err(no_column(id, columns));
  }
  bool moves_here = existing && board::text(*existing, "after") != slot;
  if (args.position) {
    std::size_t c = 0;
    for (const auto& col : columns)
      if (board::text(col, "after") == slot) ++c;
    auto highest = static_cast<std::int64_t>(!existing || moves_here ? c + 1 : c);
    if (*args.position < 1 || *args.position > highest) {
      return Err("This project names " + plural(c, "column") + " after " + slot_label + ", so position must be 1 to " +
                 std::to_string(highest) + ".");
    }
  }
  std::string gate = args.gate ? trimmed(*args.gate) : "";
  if (args.gate && gate != "user" && gate != "none" && gate != "action") {
    return Err("No gate called " + gate + ". " + kGates);
  }
  std::string gate_runs = args.gateRuns ? trimmed(*args.gateRuns) : "";
  std::string runs = args.runs ? trimmed(*args.runs) : "";
  auto actions = actions_and_proposed(ctx);
  if (!actions) return Err(actions.error());
  if (auto why = gate_reason(gate, gate_runs, *actions, name)) return Err(*why);
  if (!runs.empty() && !named(*actions, runs)) return Err(no_action(runs, names_of(*actions)));
  if (slot == "backlog") {
    if (const Json* action = named(*actions, runs)) {
      if (auto why = unfit_before_ready(*action, false)) return Err(*why);
    }
    if (gate == "action") {
      if (const Json* action = named(*actions, gate_runs)) {
        if (auto why = unfit_before_ready(*action, true)) return Err(*why);
      }
    }
    if (moves_here) {
      auto started = started_in(ctx, id);
      if (!started) return Err(started.error());
      if (!started->empty()) {
        return Err(label_of(*existing) + " holds " + board::join(*started, ", ") +
                   (started->size() == 1 ? ", which has" : ", which have") + kStartedBeforeReady);
      }
    }
  }

  Json record = Json::object();
  if (args.id) record["id"] = id;
  record["name"] = name;
  record["after"] = slot;
  if (!runs.empty()) record["runs"] = runs;
  if (args.gate) record["gate"] = gate;
  if (!gate_runs.empty()) record["gateRuns"] = gate_runs;

  auto before = columns_and_proposed(ctx, columns);
  if (!before) return Err(before.error());
  Json after = columns_after(*before, record, args.position);
  if (auto stop = stopped_queue(after); stop && *stop == record) {
    return Err(
        "The Approved queue drains into " + name +
        ", and a user gate there has nobody in front of it to be the user. Gate it on an action, or on nothing.");
  }
  if (auto why = hands_the_queue_over(*before, after)) return Err(*why);
  if (existing && board::text(*existing, "after") == "backlog") {
    auto why = leaves_ready_unguarded(ctx, after);
    if (!why) return Err(why.error());
    if (*why) return Err(**why);
  }
  Json filed = {{"column", record}};
  if (args.position) filed["position"] = *args.position;
  return Filing{filed, (args.id ? "Change the " : "Add the ") + name + " column."};
}

Result<Filing> check_delete_column(const Ctx& ctx, const IdArg& args) {
  auto stored = read_json(ctx, "project.json");
  if (!stored) return Err(stored.error());
  const Json columns = stored_columns(*stored);
  auto column =
      std::find_if(columns.begin(), columns.end(), [&](const Json& c) { return board::text(c, "id") == args.id; });
  if (column == columns.end()) return Err(no_column(args.id, columns));
  std::string name = label_of(*column);
  auto tasks = read_tasks(ctx);
  if (!tasks) return Err(tasks.error());
  std::vector<std::string> titles;
  for (const auto& c : **tasks)
    if (board::text(c, "column") == args.id) titles.push_back(board::text(c, "title"));
  if (!titles.empty()) {
    bool one = titles.size() == 1;
    return Err(plural(titles.size(), "card") + (one ? " is" : " are") + " in " + name + " \u2014 " +
               board::join(titles, ", ") + (one ? ". Move it out first." : ". Move them out first."));
  }
  auto before = columns_and_proposed(ctx, columns);
  if (!before) return Err(before.error());
  Json after = without(*before, "id", args.id);
  if (auto why = hands_the_queue_over(*before, after)) return Err(*why);
  if (board::text(*column, "after") == "backlog") {
    auto why = leaves_ready_unguarded(ctx, after);
    if (!why) return Err(why.error());
    if (*why) return Err(**why);
  }
  return Filing{Json{{"id", args.id}}, "Remove the " + name + " column."};
}

using tasks::decoded;

namespace {

Result<Json> filed(Ctx& ctx, std::string_view tool, Result<Filing> filing) {
  if (!filing) return Err(filing.error());
  return propose(ctx, tool, std::move(filing->args), filing->summary);
}

// Runs a check on a record decoded from `record`; answers the args it would file.
template <class R>
Result<Json> checked(const Ctx& ctx, const Json& record, Result<Filing> (*check)(const Ctx&, const R&)) {
  auto decoded_record = decode<R>(record);
  if (!decoded_record) return Err(decoded_record.error());
  auto filing = check(ctx, *decoded_record);
  if (!filing) return Err(filing.error());
  return std::move(filing->args);
}

// The record a filed proposal came from: the keys of `inner` (an object under that key of the
// args) beside the args' own `outer` keys. A key the args should not hold is refused the way the
// decoder refuses an unknown field; an outer key inside `inner` is refused too.
Result<Json> unfolded(const Json& args, std::string_view inner, const std::vector<std::string_view>& outer) {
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
    if (record.contains(key)) return Err(std::string(key) + " goes beside " + std::string(inner) + ", not inside it.");
    if (args.contains(key)) record[std::string(key)] = args[std::string(key)];
  }
  return record;
}

}  // namespace

Result<Json> get_project(Ctx& ctx, const Json& args) { return decoded<Empty, Ctx>(ctx, args, get_project); }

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

Result<Json> update_project(Ctx& ctx, const Json& args) { return decoded<ProjectArgs, Ctx>(ctx, args, update_project); }
Result<Json> add_repo(Ctx& ctx, const Json& args) { return decoded<AddRepoArgs, Ctx>(ctx, args, add_repo); }
Result<Json> update_repo(Ctx& ctx, const Json& args) { return decoded<UpdateRepoArgs, Ctx>(ctx, args, update_repo); }
Result<Json> remove_repo(Ctx& ctx, const Json& args) { return decoded<RepoArg, Ctx>(ctx, args, remove_repo); }
Result<Json> set_action(Ctx& ctx, const Json& args) { return decoded<ActionArgs, Ctx>(ctx, args, set_action); }
Result<Json> delete_action(Ctx& ctx, const Json& args) { return decoded<NameArg, Ctx>(ctx, args, delete_action); }
Result<Json> set_column(Ctx& ctx, const Json& args) { return decoded<ColumnArgs, Ctx>(ctx, args, set_column); }
Result<Json> delete_column(Ctx& ctx, const Json& args) { return decoded<IdArg, Ctx>(ctx, args, delete_column); }

Result<Json> recheck(const Ctx& ctx, std::string_view tool, const Json& args) {
  if (tool == tool::update_project.name) {
    if (!args.is_object()) return Err(decoding::invalid_type(args, "a map"));
    for (const auto& [key, value] : args.items()) {
      if (key != "fields") return Err(decoding::unknown_field(key, {"fields"}));
    }
    if (!args.contains("fields")) return Err("missing field `fields`");
    return checked(ctx, args["fields"], check_update_project);
  }
  if (tool == tool::add_repo.name) return checked(ctx, args, check_add_repo);
  if (tool == tool::remove_repo.name) return checked(ctx, args, check_remove_repo);
  if (tool == tool::delete_action.name) return checked(ctx, args, check_delete_action);
  if (tool == tool::delete_column.name) return checked(ctx, args, check_delete_column);
  const bool repo = tool == tool::update_repo.name;
  if (repo || tool == tool::set_action.name || tool == tool::set_column.name) {
    auto record = repo ? unfolded(args, "fields", {"repo", "position"})
                       : unfolded(args, tool == tool::set_action.name ? "action" : "column", {"position"});
    if (!record) return Err(record.error());
    if (repo) return checked(ctx, *record, check_update_repo);
    if (tool == tool::set_action.name) return checked(ctx, *record, check_set_action);
    return checked(ctx, *record, check_set_column);
  }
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
    if (!a) return a.error();
    auto id = paths::name("project id", project);
    if (!id) return Err(id.error());
    auto root = paths::root();
    if (!root) return Err(root.error());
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
