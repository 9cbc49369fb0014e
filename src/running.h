#pragma once
/// Running markers: one empty file `<state root>/running/<pid>` per live app process of a state root.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "result.h"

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

}  // namespace running
