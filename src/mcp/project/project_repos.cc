// The repo tools' checks: registering a folder, changing a repo's settings or place, dropping one.

#include <system_error>

#include "mcp/project/project.h"
#include "mcp/project/project_common.h"
#include "mcp/project/project_tools.h"

namespace mcp::project {

using namespace detail;

namespace {

// Used by both adding and repointing, which each ask registered_at.
constexpr const char* kAlreadyRegistered = "That repo is already registered on this project.";
// The app probes a path from its own working folder, not this server's, so both must read it alike.
constexpr const char* kNotFullPath = " is not a full path. Name the folder from / or from ~/.";
constexpr const char* kNowhereToWork = " is the only repo cards can work in, so this would leave nowhere to file work.";
// Follows the quoted name, hence the leading space.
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

// A repo name becomes one path part of every card's work folder.
bool folder_name_ok(std::string_view name) {
  // A slash would split the name into several path parts, and a NUL would end it early in calls
  // that take C strings. An empty name passes, so callers test for that first.
  return name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Whether a repo other than `except` is registered at the path (stored paths expanded alike).
bool registered_at(const Json& repos, const std::string& path, std::string_view except = {}) {
  // The path argument must already be expanded, because only the stored side is expanded here.
  // Entries without a string path are skipped, and an empty except leaves no repo out.
  for (const auto& r : repos) {
    if (!r.is_object() || !r.contains("path") || !r["path"].is_string()) continue;
    if (!except.empty() && board::text(r, "name") == except) continue;
    if (expanded(board::text(r, "path")) == path) return true;
  }
  return false;
}

}  // namespace

Result<Filing> check_add_repo(const Ctx& ctx, const AddRepoArgs& args) {
  std::string path = expanded(args.path);
  std::error_code ec;
  // The error_code form returns false instead of throwing when the path cannot be examined, so
  // that case becomes an ordinary refusal.
  if (!fs::is_directory(path, ec)) return Err("No directory at " + path + ".");
  // Still needed after the directory test: a relative path such as work/api can exist under this
  // server's working folder and mean nothing from the app's.
  if (!path.starts_with("/")) return Err(path + kNotFullPath);
  auto listed = repos(ctx);
  if (!listed) return Err(listed.error());
  if (registered_at(*listed, path)) return Err(kAlreadyRegistered);
  // A blank name counts as no name, so the key is left out of the filing and the repository's
  // directory name is used.
  std::string name = args.name ? trimmed(*args.name) : "";
  if (!name.empty()) {
    if (!folder_name_ok(name)) return Err("\"" + name + "\"" + kRepoNameFolder);
    // Cards refer to repos by name, so two repos with one name could not be told apart.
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
  // Collects only the settings that were passed. An empty object at the end therefore means that
  // no setting was asked for.
  Json fields = Json::object();
  if (args.path) {
    std::string path = expanded(*args.path);
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return Err("No directory at " + path + ".");
    if (!path.starts_with("/")) return Err(path + kNotFullPath);
    auto listed = repos(ctx);
    if (!listed) return Err(listed.error());
    // The repo itself is left out of the search, so passing the path it already has is not refused
    // as a duplicate.
    if (registered_at(*listed, path, args.repo)) return Err(kAlreadyRegistered);
    fields["path"] = path;
  }
  if (args.defaultBranch) {
    std::string branch = trimmed(*args.defaultBranch);
    // A blank branch is refused, whereas a blank setup or displayName is kept as an empty string,
    // which clears it.
    if (branch.empty()) return Err(kNeedsBranch);
    if (auto ok = branch_ok("The default branch", branch); !ok) return Err(ok.error());
    fields["defaultBranch"] = branch;
  }
  if (args.setup) fields["setup"] = trimmed(*args.setup);
  if (args.readOnly) {
    // Only true needs the test, since opening a repo cannot reduce the number of writable ones.
    if (*args.readOnly) {
      auto writable = writable_repo_names(ctx);
      if (!writable) return Err(writable.error());
      // Equal only when this repo is the sole writable one. With api and web both writable the
      // lists differ and the change passes; a repo that is already read-only is not in the list.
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
    // Moving a repo adds no place, so the limit is the current count: three repos allow 1 to 3.
    if (*args.position < 1 || *args.position > n) {
      return Err("This project has " + std::to_string(n) + " repos, so position must be 1 to " + std::to_string(n) +
                 ".");
    }
    filed["position"] = *args.position;
    // Position is not a key of fields, so its words are added by hand. Passing setup, path and
    // position reads "Change path, setup, merge order on api."
    keys += keys.empty() ? "merge order" : ", merge order";
  }
  // Tested last so that a position on its own still counts as a change.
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
    // Only started cards block the removal, because those are the ones with a worktree that is
    // found through the repo's name.
    if (contains(board::strings(c, "repos"), args.repo) && board::truthy(c, "started")) {
      titles.push_back(board::text(c, "title"));
    }
  }
  if (!titles.empty()) return Err(args.repo + " has worktrees on it \u2014 " + board::join(titles, ", ") + kStranded);
  auto writable = writable_repo_names(ctx);
  if (!writable) return Err(writable.error());
  // The count above does not cover this case: with one writable and one read-only repo there are
  // two in the list, yet dropping the writable one leaves cards nowhere to work.
  if (*writable == std::vector<std::string>{args.repo}) return Err(args.repo + kNowhereToWork);
  return Filing{Json{{"repo", args.repo}}, "Drop " + args.repo + " from this project."};
}

}  // namespace mcp::project
