#include "shell/outbox.h"

#include <glib.h>

#include "random_hex.h"
#include "raw_answer.h"
#include "shell/bridge.h"

namespace shell {

using json = nlohmann::ordered_json;

void Outbox::reply_ok(const std::string& id, json value, const std::vector<std::string>& raw) {
  auto taken = raw_answer::take(value, raw);
  // Moved in, keys given their room first: a growing key list copies its values, and a listing runs to megabytes.
  json message = json::object();
  message.get_ref<json::object_t&>().reserve(4);
  message["reply"] = id;
  message["ok"] = std::move(value);
  if (!taken.empty()) {
    // 128 random bits: only the page the reply went to learns the token, and no frame can guess it.
    std::string token = random_hex(16);
    message["raw"] = raw_answer::counts(taken);
    message["at"] = kRawAddress + token;
    std::string bytes = std::move(taken[0].second);
    for (std::size_t i = 1; i < taken.size(); ++i) bytes += taken[i].second;
    std::lock_guard guard(lock_);
    if (closed_) return;
    raw_.emplace(std::move(token), std::move(bytes));
  }
  push(std::move(message));
}

std::optional<std::string> Outbox::take_raw(const std::string& token) {
  std::lock_guard guard(lock_);
  auto it = raw_.find(token);
  if (it == raw_.end()) return std::nullopt;
  std::string bytes = std::move(it->second);
  raw_.erase(it);
  return bytes;
}

void Outbox::drop_raw() {
  std::lock_guard guard(lock_);
  raw_.clear();
}

void Outbox::reply_err(const std::string& id, const std::string& error) { push({{"reply", id}, {"err", error}}); }

void Outbox::event(const std::string& name, json payload) { push({{"event", name}, {"payload", std::move(payload)}}); }

void Outbox::channel(std::uint64_t id, json message) {
  push({{"channel", id}, {"message", std::move(message)}});
}

void Outbox::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
  queue_.clear();
  raw_.clear();
}

void Outbox::push(json message) {
  std::lock_guard guard(lock_);
  if (closed_) return;
  queue_.push_back(std::move(message));
  if (flush_armed_) return;
  flush_armed_ = true;
  // One flush per main-loop turn carries everything queued until then; the idle source keeps the
  // outbox alive until it has run.
  auto* self = new std::shared_ptr<Outbox>(shared_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<Outbox>*>(data))->flush();
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<std::shared_ptr<Outbox>*>(data); });
}

void Outbox::flush() {
  std::vector<json> batch;
  {
    std::lock_guard guard(lock_);
    flush_armed_ = false;
    if (closed_) return;
    batch.swap(queue_);
  }
  if (batch.empty()) return;
  std::string script = delivery_script(batch);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), bridge::kWorld,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::string Outbox::delivery_script(const std::vector<json>& batch) {
  // The batch travels as one JSON text inside a JS string literal; bytes that are not UTF-8
  // (terminal output, say) are replaced rather than breaking the whole batch.
  // Each message is written in place rather than copied into one array value first.
  std::string text = "[";
  for (const json& message : batch) {
    if (text.size() > 1) text += ',';
    text += message.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  text += ']';
  return std::string(bridge::kDeliverFunction) + "(" + json(std::move(text)).dump() + ")";
}

}  // namespace shell
