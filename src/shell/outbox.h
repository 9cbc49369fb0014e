#pragma once
/// One window's ordered queue of messages to its page: command replies, events and channel
/// messages. Anything pushed, from any thread, reaches the page in push order, batched once per
/// main-loop turn.

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace shell {

class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  explicit Outbox(WebKitWebView* view) : view_(view) {}

  /// Queues a reply to call `id`: its result, or its rejection text.
  void reply_ok(const std::string& id, nlohmann::ordered_json value);
  void reply_err(const std::string& id, const std::string& error);
  /// Queues an event for the page's listeners of `name`.
  void event(const std::string& name, nlohmann::ordered_json payload);
  /// Queues one message of channel `id`.
  void channel(std::uint64_t id, nlohmann::ordered_json message);

  /// The window is going away: later pushes are dropped.
  void close();

  /// One batch as the JSON text the bridge's script world hands to the page: well-formed UTF-8 without a NUL.
  static std::string delivery_text(const std::vector<nlohmann::ordered_json>& batch);

 private:
  void push(nlohmann::ordered_json message);
  void flush();

  std::mutex lock_;
  WebKitWebView* view_;  // touched on the main thread only
  std::vector<nlohmann::ordered_json> queue_;
  bool flush_armed_ = false;
  bool closed_ = false;
};

}  // namespace shell
