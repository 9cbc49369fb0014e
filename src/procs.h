#pragma once
/// Child processes: one runner for every program the native side starts, and the process helpers
/// that signal, test and find processes through the standard tools (`kill`, `pgrep`, `lsof`).

#include <spawn.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

namespace commands {
class Table;
}

namespace procs {

/// What to start: `argv[0]` is looked up on PATH; standard output and error are captured.
struct Spawn {
  std::vector<std::string> argv;
  /// Working folder; this process's own when empty.
  std::filesystem::path dir;
  /// Variables set on top of this process's environment (see `environment`).
  std::vector<std::pair<std::string, std::string>> env;
  /// Standard input; empty input when none.
  std::optional<std::string> input;
  /// Standard input from this descriptor instead (the caller keeps it and closes it; `started` is
  /// the place to close a pipe's read end).
  int stdin_fd = -1;
  /// After this long the child is killed (its whole group with `own_session`) and the run
  /// answers `timed_out`.
  std::optional<std::chrono::milliseconds> limit;
  /// A session and process group of its own, so the child has no controlling terminal.
  bool own_session = false;
  /// Called with each line of standard output (error) as it is read: ill-formed UTF-8 replaced,
  /// trailing "\r" and "\n" removed. A line ends at "\n" or at the end of the pipe.
  std::function<void(std::string_view)> out_line, err_line;
  /// When set, a line longer than this comes in pieces of this size (cut where no character is
  /// split), so one without an end is never held whole. Unset for output read as JSON lines.
  std::optional<std::size_t> longest_line;
  /// When false the streams are not kept in `Output` (line callbacks still see them), so output
  /// of any length passes in little memory.
  bool keep_output = true;
  /// When set, only each stream's last this many bytes are kept; `Output::out_cut` and `err_cut`
  /// count the bytes before them that were dropped.
  std::optional<std::size_t> keep_last;
  /// Called once the child runs, with its pid (its process group with `own_session`), before
  /// anything is read.
  std::function<void(int pid)> started;
  /// Called once the child has ended, before it is reaped: until then its pid (and group) cannot
  /// be taken by another process, so a record of it can be dropped safely here.
  std::function<void()> ended;
  /// How long the pipes are still read after the child ended, for children it left holding them;
  /// then, with `own_session`, its group is killed. Without it, reading goes on until they close.
  /// Once the child has ended with a linger set, `limit` no longer applies.
  std::optional<std::chrono::milliseconds> linger;
};

/// How a run ended and what it printed (raw bytes).
struct Output {
  int code = 0;    // exit status; 0 when ended by a signal
  int signal = 0;  // the signal that ended it, else 0
  bool timed_out = false;
  std::string out;
  std::string err;
  std::uint64_t out_cut = 0;
  std::uint64_t err_cut = 0;
};

/// Starts the program and waits for it (or for the limit). Error "<program>: <system error>"
/// when it cannot be started.
Result<Output> run(const Spawn& spawn);

/// This process's environment ("NAME=value" entries) without the `drop` names and without the agents' API
/// variables (`levers::withheld`), with `set` over it: a child gets a key only when its caller sets it by value.
/// Call with `environment::lock` held.
std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& set,
                                     const std::vector<std::string>& drop = {});

/// Initialises `attr` so the child starts with default signal handling and nothing blocked, whatever
/// this process uses, with `flags` added; the caller destroys it after spawning.
void clean_signals(posix_spawnattr_t& attr, short flags = 0);

/// `v` as the null-ended array of pointers `posix_spawn` takes; valid while `v` is unchanged.
std::vector<char*> c_strings(std::vector<std::string>& v);

/// A descriptor (close-on-exec) that becomes readable when the child ends, leaving it unreaped; -1
/// where the kernel has none.
int exit_watch(pid_t pid);

/// `kill <signal> -- <pids>`; the outcome is not looked at. `signal` is "-TERM" or "-KILL".
void signal(const std::string& signal, const std::vector<std::string>& pids);

/// KILL to every process of the group.
void kill_group(std::uint32_t group);

/// Whether the process exists (`kill -0` succeeds); false for anything but a positive pid.
bool alive(const std::string& pid);

/// Every descendant of the process, each listed after its own descendants.
std::vector<std::string> descendants(const std::string& pid);

/// Stops every process listening on the TCP port (children first) and answers their pids.
std::vector<std::string> free_port(std::uint16_t port);

/// `free_port` (procs_commands.cc).
void register_commands(commands::Table& t);

}  // namespace procs
