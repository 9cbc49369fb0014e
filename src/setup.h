#pragma once
/// Set-up and streamed commands: a command line run by `sh -c` in a folder, in a process group of
/// its own, with a time limit; the streamed form sends each output line as an event and can be
/// stopped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "git.h"
#include "result.h"

namespace commands {
class Table;
}

namespace setup {

/// Variables set on top of the application's environment.
using Env = std::map<std::string, std::string>;

/// How long a command may run: 20 minutes.
inline constexpr std::chrono::seconds kLimit{1200};

/// The bytes of each stream an answer keeps: its last 2 MiB. A noisy command's whole output held
/// in memory (several times over on its way to the page) would drive the app out of memory.
inline constexpr std::size_t kKept = std::size_t(2) << 20;
/// The longest line a streamed run sends in one event: 1 MiB; a longer one comes in pieces.
inline constexpr std::size_t kLongestLine = std::size_t(1) << 20;

/// Runs the line and answers {code, stdout, stderr}: code 124 with the time-limit text appended to
/// stderr when the limit ended it, 1 when a signal did. A stream longer than `kKept` keeps its end,
/// followed by `cut_text`. The line's whole process group is killed when this process dies, even by
/// SIGKILL. Errors: `spawn_failed`, or a bad variable name.
Result<git::Ran> run_setup(const std::string& cwd, const std::string& command, const Env& env,
                           std::chrono::seconds limit = kLimit);

/// `run_setup` that emits every output line as the event "line:<id>" and that `stop_streamed`
/// ends. "not a run id: <id>" unless the id is letters, digits, "-", "/", ":" and "_".
Result<git::Ran> run_streamed(const std::string& id, const std::string& cwd, const std::string& command, const Env& env,
                              std::chrono::seconds limit = kLimit);

/// Kills the process group of the streamed run `id`; an id that is not running does nothing.
void stop_streamed(const std::string& id);

/// How many runs are still going (streamed or not).
std::size_t running_count();

/// Kills every run still going (streamed or not); called once at the application's exit.
void reap();

/// The error for a shell that did not start: `error` when `cwd` is a folder, else
/// "the worktree at <cwd> is gone".
std::string spawn_failed(const std::string& cwd, const std::string& error);

/// The text appended to stderr when `limit` ended a run.
std::string limit_text(std::chrono::seconds limit);

/// The text that ends a stream of which only the last `kKept` bytes were kept, `cut` bytes before
/// them dropped.
std::string cut_text(std::uint64_t cut);

/// `run_setup`, `run_streamed` and `stop_streamed`, with `limit` for both runs (tests shorten it).
void register_commands(commands::Table& t, std::chrono::seconds limit = kLimit);

}  // namespace setup
