#pragma once
/// The task runtime of worker commands: an elastic pool of threads.
///
/// A job never waits for a free thread: when none is idle a new one starts, so commands that block
/// for minutes (git, probes, tmux, downloads) never delay the others. Idle threads end after a while.

#include <functional>

namespace runtime {

/// Runs `job` on a worker thread.
void spawn(std::function<void()> job);

/// Blocks until every job handed to `spawn` so far, and any job those started, has ended.
void drain();

}  // namespace runtime
