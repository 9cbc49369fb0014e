#pragma once
/// Guarded git runner: the web interface does all repository work through `git::run`, which runs
/// only the listed subcommands, refuses every option that makes git run another program, write
/// its configuration or write files it is not asked to, and pins on every run the settings through
/// which a repository's own config, attributes or hooks would name a program or a destination.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace commands {
class Table;
}

namespace git {

/// Result of a git run: exit status (1 when ended by a signal) and its output as text.
struct Ran {
  int code = 0;
  std::string stdout_text;
  std::string stderr_text;
};

/// Success, or the refusal sentence for arguments git must not be given. Before the subcommand only
/// "--no-optional-locks", "-c core.quotePath=false" and "-c core.hooksPath=<absolute folder>" are taken; after a bare
/// "--" come paths. No option that runs an external diff, a textconv or a filter, or signs or verifies signatures;
/// `fetch` and `push` take known flags, then a URL or path (never a remote's name, whose config would choose where
/// it goes), then refspecs, at least one for `push`.
Result<Ok> check(const std::vector<std::string>& args);

/// One entry of `git config --list --show-scope -z`: its scope ("system", "global", "command" are the person's;
/// "local", "worktree" the repository's), its key as git prints it (section and name lower case) and its value
/// (none for a bare key).
struct Setting {
  std::string scope;
  std::string key;
  std::optional<std::string> value;
};

/// The entries of such a listing, in git's order.
std::vector<Setting> settings(std::string_view listing);

/// Whether the call's pins depend on the effective config: it may read file contents through attributes (filters,
/// merge drivers) or reach a remote (credential helpers, ssh). The subcommands that do neither skip reading it.
bool reads_config(const std::vector<std::string>& args);

/// One git run as it is started: the arguments after `git -C <dir>` and the variables set for it.
struct Call {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
};

/// This process's environment as a call reads it.
using Environment = std::function<std::optional<std::string>(const char* name)>;

/// The call for arguments `check` passed, with the pins no caller can drop, put after the person's own
/// `GIT_CONFIG_COUNT` entries so they come last of all config: no fsmonitor, external diff or textconv, signing or
/// signature check, `ext::` transport or alternate-refs command; hooks only from `hooks`. Every filter and merge
/// driver, credential helper and `core.gitProxy` the repository's config names goes back to the person's own, or,
/// where the person has none, to a filter emptied and not required, git's own text merge, no helper, a direct
/// connection. ssh is GIT_SSH_COMMAND, else GIT_SSH, else the person's own core.sshCommand, else plain ssh. `fetch`
/// and `push` reach their URL through `alias`, which only the pins rewrite, so no `insteadOf`, `pushurl`, `push`
/// refspec or remote the repository configures takes part; they run git's own pack programs and never recurse into
/// submodules. `config` is the effective config (empty when `reads_config` is false).
Call pinned(const std::vector<std::string>& args, const std::vector<Setting>& config, const Environment& env,
            std::string_view hooks, std::string_view alias);

/// The folder git runs hooks from for these arguments: the last `-c core.hooksPath=` folder when it lies inside the
/// state root's store of hooks the person approved (canonical, no link out), else "/dev/null", where git finds none.
std::string hooks_folder(const std::vector<std::string>& args);

/// How long one git run may take: long enough for a large fetch, short enough that a wedged git
/// frees its worker.
inline constexpr std::chrono::minutes kLimit{10};

/// `git -C <dir> <args>` after `check`, pinned as `pinned` says (reading the effective config first when
/// `reads_config`; a failure to read it is the run's result). git never waits for a person: input is empty, it has no
/// terminal, prompts and askpass are off, an editor it starts fails at once, and after `limit` it is
/// stopped with everything it started ("git: did not finish in <n> minutes"). Error "git: <system
/// error>" when git cannot be started; a non-zero exit is a result, not an error.
Result<Ran> run(const std::filesystem::path& dir, const std::vector<std::string>& args,
                std::chrono::milliseconds limit = kLimit);

/// The NUL-ended pieces of a `-z` listing, each once (the first kept), empty ones dropped, each ended by a NUL. A
/// listing in ascending byte order, as git lists every sound tree, comes back as it is after one pass.
std::string distinct(std::string listing);

/// {"code", "stdout", "stderr"}.
void to_json(nlohmann::ordered_json& j, const Ran& r);
/// The same record, taking the texts over instead of copying them.
nlohmann::ordered_json to_json(Ran&& r);

/// `git_run` {dir, args, distinct?}: with `distinct`, a successful run's output goes through `distinct`, so a page
/// listing 100,000 paths splits it once and walks it no further.
void register_commands(commands::Table& t);

}  // namespace git
