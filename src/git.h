#pragma once
/// Guarded git runner: the web interface does all repository work through `git::run`, which runs
/// only the listed subcommands and refuses every option that makes git run another program, write
/// its configuration or write files it is not asked to.

#include <chrono>
#include <filesystem>
#include <string>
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
/// "--no-optional-locks" and "-c core.quotePath=false" are taken; after a bare "--" come paths.
Result<Ok> check(const std::vector<std::string>& args);

/// How long one git run may take: long enough for a large fetch, short enough that a wedged git
/// frees its worker.
inline constexpr std::chrono::minutes kLimit{10};

/// `git -C <dir> <args>` after `check`. git never waits for a person: input is empty, it has no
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
