/*
 * Guards environment reads with one mutex and, through a separate mutex, flag and condition
 * variable, parks threads between `hold` and `release`.
 */
#include "environment.h"

#include <condition_variable>
#include <cstdlib>

namespace environment {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

std::optional<std::string> var(const char* name) {
  std::lock_guard l(lock());
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  // Copied under the lock, since a later setenv may invalidate `v`.
  return std::string(v);
}

namespace {

std::mutex settle_lock;
std::condition_variable settled;
// Not a count: one `release` ends several `hold` calls.
bool unsettled = false;
thread_local bool settling = false;

}  // namespace

void hold() {
  std::lock_guard l(settle_lock);
  unsettled = true;
}

void release() {
  std::lock_guard l(settle_lock);
  unsettled = false;
  settled.notify_all();
}

// Never reset, so the thread stays exempt until it ends.
void settling_here() { settling = true; }

bool pending() {
  if (settling) return false;
  std::lock_guard l(settle_lock);
  return unsettled;
}

void await_settled() {
  if (settling) return;
  std::unique_lock l(settle_lock);
  // Rechecking the flag absorbs spurious wakeups.
  settled.wait(l, [] { return !unsettled; });
}

}  // namespace environment
