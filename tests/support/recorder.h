#pragma once
/// An event sink for tests: installed while it lives, it keeps every event sent to the pages.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "events.h"
#include "support/tmux_fixture.h"

namespace testkit {

class Recorder {
 public:
  Recorder() : sink_(std::make_shared<Sink>()) { events::install(sink_); }
  ~Recorder() { events::install(nullptr); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  /// The payloads (as text) of the events called `name`, in order.
  std::vector<std::string> texts(const std::string& name) const {
    std::lock_guard hold(sink_->lock);
    std::vector<std::string> out;
    for (const auto& [n, p] : sink_->seen) {
      if (n == name && p.is_string()) out.push_back(p.get<std::string>());
    }
    return out;
  }
  /// The payloads of `name` joined.
  std::string joined(const std::string& name) const {
    std::string out;
    for (const auto& t : texts(name)) out += t;
    return out;
  }
  /// Waits until the joined payloads of `name` contain `part`.
  bool wait_for(const std::string& name, const std::string& part,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return wait_until([&] { return joined(name).find(part) != std::string::npos; }, limit);
  }

 private:
  struct Sink : events::Sink {
    mutable std::mutex lock;
    std::vector<std::pair<std::string, events::json>> seen;
    void emit(std::string_view name, const events::json& payload) override {
      std::lock_guard hold(lock);
      seen.emplace_back(std::string(name), payload);
    }
    void send(const events::Channel&, const events::json&) override {}
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace testkit
