#pragma once
/// The project assistant's project tools: reading the project's set-up, and proposing changes to
/// its settings, repos, buttons and columns. None writes `project.json`: each decodes its record,
/// checks the request against the project as this agent's open proposals would leave it (the
/// rules of project.h), and refuses with one sentence or files a proposal of its own name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/args.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace commands {
class Table;
}

namespace mcp::project {

using mcp::Empty;
using mcp::NameArg;

struct ProjectArgs {
  Text name;
  Text ticketBranch;
  std::optional<Json> ticketBranches;
  Text ticketUrl;
  Text assistantInstructions;
  Text taskInstructions;
  std::optional<Json> assistantAllow;
  Text reviewRuns;
  Text readyGate;
  Text readyGateRuns;
  Text approvedGate;
  Text approvedGateRuns;
  std::optional<std::int64_t> maxConcurrent;
  static constexpr std::string_view record = "ProjectArgs";
  static auto fields() {
    return std::tuple(
        optional("name", &ProjectArgs::name), optional("ticketBranch", &ProjectArgs::ticketBranch),
        optional("ticketBranches", &ProjectArgs::ticketBranches), optional("ticketUrl", &ProjectArgs::ticketUrl),
        optional("assistantInstructions", &ProjectArgs::assistantInstructions),
        optional("taskInstructions", &ProjectArgs::taskInstructions),
        optional("assistantAllow", &ProjectArgs::assistantAllow), optional("reviewRuns", &ProjectArgs::reviewRuns),
        optional("readyGate", &ProjectArgs::readyGate), optional("readyGateRuns", &ProjectArgs::readyGateRuns),
        optional("approvedGate", &ProjectArgs::approvedGate),
        optional("approvedGateRuns", &ProjectArgs::approvedGateRuns),
        optional("maxConcurrent", &ProjectArgs::maxConcurrent));
  }
};

struct AddRepoArgs {
  std::string path;
  Text name;
  static constexpr std::string_view record = "AddRepoArgs";
  static auto fields() {
    return std::tuple(required("path", &AddRepoArgs::path), optional("name", &AddRepoArgs::name));
  }
};

struct UpdateRepoArgs {
  std::string repo;
  Text path;
  Text defaultBranch;
  Text setup;
  std::optional<bool> readOnly;
  Text displayName;
  std::optional<std::int64_t> position;
  static constexpr std::string_view record = "UpdateRepoArgs";
  static auto fields() {
    return std::tuple(required("repo", &UpdateRepoArgs::repo), optional("path", &UpdateRepoArgs::path),
                      optional("defaultBranch", &UpdateRepoArgs::defaultBranch),
                      optional("setup", &UpdateRepoArgs::setup), optional("readOnly", &UpdateRepoArgs::readOnly),
                      optional("displayName", &UpdateRepoArgs::displayName),
                      optional("position", &UpdateRepoArgs::position));
  }
};

struct RepoArg {
  std::string repo;
  static constexpr std::string_view record = "RepoArg";
  static auto fields() { return std::tuple(required("repo", &RepoArg::repo)); }
};

struct KeepScriptArgs {
  Text repo;
  std::optional<bool> window;
  static constexpr std::string_view record = "KeepScriptArgs";
  static auto fields() {
    return std::tuple(optional("repo", &KeepScriptArgs::repo), optional("window", &KeepScriptArgs::window));
  }
};

/// `set_action`'s record: unknown keys go to `extra` (in the order given) for the tool to refuse.
struct ActionArgs {
  std::string name;
  std::string kind;
  Text merge;
  Text command;
  Text prompt;
  std::optional<Strings> repos;
  Text repo;
  std::optional<bool> exits;
  std::optional<std::vector<Json>> params;
  std::optional<std::int64_t> position;
  std::optional<Strings> showIn;
  std::optional<bool> needsWorktree;
  Text agent;
  Text model;
  Text answers;
  std::optional<std::int64_t> maxRounds;
  Text from;
  Text check;
  std::optional<bool> askOnConflict;
  Text once;
  Text queue;
  std::optional<KeepScriptArgs> keepScript;
  std::optional<bool> newTab;
  Map extra;
  static constexpr std::string_view record = "ActionArgs";
  static auto fields() {
    return std::tuple(required("name", &ActionArgs::name), required("kind", &ActionArgs::kind),
                      optional("merge", &ActionArgs::merge), optional("command", &ActionArgs::command),
                      optional("prompt", &ActionArgs::prompt), optional("repos", &ActionArgs::repos),
                      optional("repo", &ActionArgs::repo), optional("exits", &ActionArgs::exits),
                      optional("params", &ActionArgs::params), optional("position", &ActionArgs::position),
                      optional("showIn", &ActionArgs::showIn), optional("needsWorktree", &ActionArgs::needsWorktree),
                      optional("agent", &ActionArgs::agent), optional("model", &ActionArgs::model),
                      optional("answers", &ActionArgs::answers), optional("maxRounds", &ActionArgs::maxRounds),
                      optional("from", &ActionArgs::from), optional("check", &ActionArgs::check),
                      optional("askOnConflict", &ActionArgs::askOnConflict), optional("once", &ActionArgs::once),
                      optional("queue", &ActionArgs::queue), optional("keepScript", &ActionArgs::keepScript),
                      optional("newTab", &ActionArgs::newTab), collecting(&ActionArgs::extra));
  }
};

struct ColumnArgs {
  std::string name;
  std::string after;
  Text id;
  Text gate;
  Text gateRuns;
  Text runs;
  std::optional<std::int64_t> position;
  static constexpr std::string_view record = "ColumnArgs";
  static auto fields() {
    return std::tuple(required("name", &ColumnArgs::name), required("after", &ColumnArgs::after),
                      optional("id", &ColumnArgs::id), optional("gate", &ColumnArgs::gate),
                      optional("gateRuns", &ColumnArgs::gateRuns), optional("runs", &ColumnArgs::runs),
                      optional("position", &ColumnArgs::position));
  }
};

struct IdArg {
  std::string id;
  static constexpr std::string_view record = "IdArg";
  static auto fields() { return std::tuple(required("id", &IdArg::id)); }
};

/// The path trimmed, "~" expanded from HOME, separators and "." parts folded; ".." stays.
std::string expanded(std::string_view path);

/// What a tool would file: the proposal's args and the summary put to the human.
struct Filing {
  Json args;
  std::string summary;
};

// Each proposing tool's checks, apart from the filing: the refusal sentence, or what it would file.
Result<Filing> check_update_project(const Ctx& ctx, const ProjectArgs& args);
Result<Filing> check_add_repo(const Ctx& ctx, const AddRepoArgs& args);
Result<Filing> check_update_repo(const Ctx& ctx, const UpdateRepoArgs& args);
Result<Filing> check_remove_repo(const Ctx& ctx, const RepoArg& args);
Result<Filing> check_set_action(const Ctx& ctx, const ActionArgs& args);
Result<Filing> check_delete_action(const Ctx& ctx, const NameArg& args);
Result<Filing> check_set_column(const Ctx& ctx, const ColumnArgs& args);
Result<Filing> check_delete_column(const Ctx& ctx, const IdArg& args);

/// The app's check of a filed proposal before it applies it: the args mapped back to the tool's
/// record ({fields}; {repo, fields, position}; {action, position}; {column, position}; the rest as
/// they are) and checked on the project as it is. Answers the args the tool would file now, or the
/// sentence it would refuse with.
Result<Json> recheck(const Ctx& ctx, std::string_view tool, const Json& args);

/// Serves `recheck_proposal` {project, tool, args} with a context that reads no agent's log.
void register_commands(commands::Table& t);

Result<Json> get_project(Ctx& ctx, const Empty& args);
Result<Json> update_project(Ctx& ctx, const ProjectArgs& args);
Result<Json> add_repo(Ctx& ctx, const AddRepoArgs& args);
Result<Json> update_repo(Ctx& ctx, const UpdateRepoArgs& args);
Result<Json> remove_repo(Ctx& ctx, const RepoArg& args);
Result<Json> set_action(Ctx& ctx, const ActionArgs& args);
Result<Json> delete_action(Ctx& ctx, const NameArg& args);
Result<Json> set_column(Ctx& ctx, const ColumnArgs& args);
Result<Json> delete_column(Ctx& ctx, const IdArg& args);

// The tools as the dispatcher calls them: the arguments object is decoded first.
Result<Json> get_project(Ctx& ctx, const Json& args);
Result<Json> update_project(Ctx& ctx, const Json& args);
Result<Json> add_repo(Ctx& ctx, const Json& args);
Result<Json> update_repo(Ctx& ctx, const Json& args);
Result<Json> remove_repo(Ctx& ctx, const Json& args);
Result<Json> set_action(Ctx& ctx, const Json& args);
Result<Json> delete_action(Ctx& ctx, const Json& args);
Result<Json> set_column(Ctx& ctx, const Json& args);
Result<Json> delete_column(Ctx& ctx, const Json& args);

}  // namespace mcp::project
