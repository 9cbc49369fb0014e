#pragma once
/// One window's ordered queue of messages to its page: command replies, events and channel
/// messages. Anything pushed, from any thread, reaches the page in push order, batched once per
/// main-loop turn.

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace shell {

/// Where a page fetches kept-back answer bytes: this, then the token.
inline constexpr const char* kRawAddress = "morvex://app/.answer/";

class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  explicit Outbox(WebKitWebView* view) : view_(view) {}

  /// Queues a reply to call `id`: its result, or its rejection text. The texts of the result named in `raw` are
  /// kept back as bytes the page fetches once from `raw_address` (the reply says where and how long each is), so
  /// an answer of megabytes crosses without a JSON escape per byte.
  void reply_ok(const std::string& id, nlohmann::ordered_json value, const std::vector<std::string>& raw = {});
  void reply_err(const std::string& id, const std::string& error);
  /// Queues an event for the page's listeners of `name`.
  void event(const std::string& name, nlohmann::ordered_json payload);
  /// Queues one message of channel `id`.
  void channel(std::uint64_t id, nlohmann::ordered_json message);

  /// The window is going away: later pushes are dropped.
  void close();

  /// The kept-back bytes under `token`, handed over once; none for a token this outbox does not hold.
  std::optional<std::string> take_raw(const std::string& token);
  /// The page went away: the bytes it never fetched go too.
  void drop_raw();

  /// The script that hands one batch to the page; run in the bridge's script world.
  static std::string delivery_script(const std::vector<nlohmann::ordered_json>& batch);

 private:
  void push(nlohmann::ordered_json message);
  void flush();

  std::mutex lock_;
  WebKitWebView* view_;  // touched on the main thread only
  std::vector<nlohmann::ordered_json> queue_;
  std::unordered_map<std::string, std::string> raw_;  // token → kept-back bytes
  bool flush_armed_ = false;
  bool closed_ = false;
};

}  // namespace shell

