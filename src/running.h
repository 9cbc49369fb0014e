#pragma once
/// Running markers: one empty file `<state root>/running/<pid>` per live app process of a state root.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace commands {
class Table;
}

namespace running {

namespace fs = std::filesystem;

inline constexpr std::string_view kNoRoot = "no state root to mark the app running in: ";

/// Marks this process as running: removes a plain file `running` an older release left, creates
/// the folder, sweeps markers of dead processes and writes `running/<own pid>`. Answers the marker.
Result<fs::path> mark();

/// The same in the folder `running` under `root`, for process `pid`.
Result<fs::path> mark_in(const fs::path& root, pid_t pid);

/// Removes every entry of `dir` that is not the marker of a live process; failures are ignored.
void sweep(const fs::path& dir);

/// Removes this process's marker, ignoring every failure (the state root may be gone).
void unmark();

/// What taking a state root's app lock found: this process holds it, or another does (`other`: the pid it wrote).
struct Hold {
  bool ours = false;
  std::string other;
};

/// Takes `<root>/app.lock` for the life of the process: the kernel lets go when the process ends, however it ends,
/// and an exec (a restart) closes it so the new image takes it again. A pid reused after a crash cannot fake it.
Result<Hold> hold_in(const fs::path& root);

/// The same for the state root.
Result<Hold> hold();

/// Another live application process that uses this root.
struct SharedHome {
  std::uint32_t pid = 0;
  std::string home;
  bool dev = false;
};

/// The first live process other than this one with a marker under `running/`, or none.
Result<std::optional<SharedHome>> shared_home();

/// {"pid", "home", "dev"}.
void to_json(nlohmann::ordered_json& j, const SharedHome& s);

/// `shared_home` (running_commands.cc).
void register_commands(commands::Table& t);

}  // namespace running
