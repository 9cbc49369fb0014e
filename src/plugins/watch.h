#pragma once
/// Watching paths for changes (inotify through GIO), with a settling delay: a burst of changes is
/// delivered once, after the paths have been quiet for the delay. A leading watch delivers a change
/// that comes after a quiet spell at once instead, and the changes of the next `delay` once at its end.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugins/resources.h"
#include "result.h"

namespace watch {

/// Receives the paths that changed in one settled burst, in the order they first changed.
using Notify = std::function<void(std::vector<std::string> paths)>;

/// Starts watching `paths` (folders with everything below them when `recursive`); fails with
/// "<path>: <system error>" when a path cannot be watched. Closing the resource stops it.
Result<std::shared_ptr<resources::Resource>> start(const std::vector<std::filesystem::path>& paths, bool recursive,
                                                   std::chrono::milliseconds delay, Notify notify, bool leading);

}  // namespace watch
