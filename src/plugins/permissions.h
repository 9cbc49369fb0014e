#pragma once
/// The permission table: which plug-in operations ("plugin:<facility>|<op>") each window's page may call,
/// with the scopes that bound them, and its widening at run time (`morvex_home`, `allow_dir`).
///
/// The program's own commands are not in it: every page of ours may call them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/scope.h"
#include "result.h"

namespace permissions {

using json = nlohmann::ordered_json;

/// One grant of a command: to windows whose label matches, from local pages, with an optional scope.
struct Grant {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;  ///< empty: any web view of a matching window
  bool local_only = true;
  std::optional<std::uint64_t> scope;  ///< key into PermissionTable::command_scopes
};

/// A named permission of the catalogue, resolved when a capability is added at run time.
struct Permission {
  std::string identifier;
  std::string description;
  std::vector<std::string> allow;  ///< commands it allows
  std::vector<std::string> deny;
};

/// The resolved grants, built from config/permissions.json when the executable is built.
struct PermissionTable {
  std::map<std::string, std::vector<Grant>> allowed;
  std::map<std::string, std::vector<Grant>> denied;
  std::map<std::uint64_t, scope::Scope> command_scopes;
  std::map<std::string, scope::Scope> global_scopes;  ///< per plug-in ("fs", "opener")
  std::map<std::string, Permission> catalogue;
};

/// Folds the configuration (capabilities per window) into a table.
Result<PermissionTable> parse(const json& config);

/// The fixed table compiled into this executable.
const PermissionTable& fixed();

/// Who makes a call: the calling window's label and whether its page is served from our scheme.
struct Caller {
  std::string window;
  bool local = true;
};

/// The scopes that apply to one permitted call (plug-in scope, matching grants' scopes, run-time additions).
struct Allowed {
  std::vector<scope::Scope> scopes;
  std::vector<const scope::Scope*> list() const;
};

/// A capability added while the application runs (the state root named by MORVEX_HOME).
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  bool local_only = true;
  std::vector<std::string> permissions;  ///< identifiers in the catalogue
  scope::Scope scope;
};

/// A permission table and its run-time additions; checks calls from any thread.
class Authority {
 public:
  explicit Authority(PermissionTable table);

  /// The scopes of `command` for `caller`, or the shell's refusal when no grant matches.
  Result<Allowed> check(const Caller& caller, std::string_view command) const;

  /// Adds `capability` (a second one with the same identifier replaces the first).
  Result<Ok> add_capability(Capability capability);

  /// Adds the repository's `.git` folder at `path` and everything below it to the file-access scope.
  Result<Ok> allow_dir(const std::filesystem::path& path);

  /// Lets the pages read (copy from) exactly the file at `path`: one the person chose in the open dialog.
  Result<Ok> allow_read(const std::filesystem::path& path);

  /// Whether `real` (a walked, real path) is a file granted by `allow_read`.
  bool may_read(const std::string& real) const;

  /// Lets the pages write exactly the file at `path` (which need not exist yet): the one the person
  /// named in the save dialog.
  Result<Ok> allow_write(const std::filesystem::path& path);

  /// Whether `real` (a walked, real path) is the file granted by `allow_write`.
  bool may_write(const std::string& real) const;

 private:
  struct Added {
    Capability capability;
    std::vector<std::string> commands;
  };
  PermissionTable table_;
  mutable std::mutex lock_;  // the table's lock: run-time capabilities
  std::vector<Added> added_;
  mutable std::mutex fs_lock_;  // the file-access scope's lock: allow_dir folders
  scope::Scope dirs_;
  scope::Scope chosen_;  // files granted for reading only, under fs_lock_
  scope::Scope saved_;   // files granted for writing, under fs_lock_
};

/// The process's authority over the fixed table.
Authority& authority();

/// `morvex_home`: grants the state root named by MORVEX_HOME to both windows and answers it, else null.
Result<json> morvex_home(Authority& authority);

/// The refusal of a call no grant admits.
std::string refusal(const Caller& caller, std::string_view command);

inline constexpr const char* kNotGitDir = "not a repository's .git folder: ";

}  // namespace permissions
