#include "runtime.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace runtime {
namespace {

// How long a thread with nothing to do waits before it ends.
constexpr auto kIdleLife = std::chrono::seconds(10);

struct Pool {
  std::mutex lock;
  std::condition_variable work;   // a job was queued
  std::condition_variable quiet;  // the last running job ended
  std::deque<std::function<void()>> jobs;
  int idle = 0;
  int busy = 0;  // queued or running jobs

  void serve() {
    std::unique_lock hold(lock);
    for (;;) {
      ++idle;
      bool got = work.wait_for(hold, kIdleLife, [&] { return !jobs.empty(); });
      --idle;
      if (!got) return;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      hold.unlock();
      job();
      job = nullptr;  // the job's captures die before it counts as ended
      hold.lock();
      if (--busy == 0) quiet.notify_all();
    }
  }
};

// Never destroyed: detached workers may still wait on it while the process exits.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

void spawn(std::function<void()> job) {
  Pool& p = pool();
  std::lock_guard hold(p.lock);
  p.jobs.push_back(std::move(job));
  ++p.busy;
  // Each idle thread takes one job; start a thread for every job beyond them.
  if (p.idle >= static_cast<int>(p.jobs.size())) {
    p.work.notify_one();
  } else {
    std::thread([&p] { p.serve(); }).detach();
  }
}

void drain() {
  Pool& p = pool();
  std::unique_lock hold(p.lock);
  p.quiet.wait(hold, [&] { return p.busy == 0; });
}

}  // namespace runtime
