#include "shell/outbox.h"

#include <glib.h>

#include "shell/bridge.h"

namespace shell {

using json = nlohmann::ordered_json;

void Outbox::reply_ok(const std::string& id, json value) {
  // Moved in, keys given their room first: a growing key list copies its values, and a listing runs to megabytes.
  json message = json::object();
  message.get_ref<json::object_t&>().reserve(2);
  message["reply"] = id;
  message["ok"] = std::move(value);
  push(std::move(message));
}

void Outbox::reply_err(const std::string& id, const std::string& error) { push({{"reply", id}, {"err", error}}); }

void Outbox::event(const std::string& name, json payload) { push({{"event", name}, {"payload", std::move(payload)}}); }

void Outbox::channel(std::uint64_t id, json message) { push({{"channel", id}, {"message", std::move(message)}}); }

void Outbox::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
  queue_.clear();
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
  // The batch is handed over as an argument rather than written into a script: a script's parser reads a string
  // literal far slower than JSON.parse reads the same text (a listing of megabytes: tens of milliseconds), and
  // the text is escaped once, not twice. JSON text holds no NUL and is well-formed UTF-8, as a GVariant string must.
  auto* text = new std::string(delivery_text(batch));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->c_str(), text->size() + 1, [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE));
  g_bytes_unref(bytes);
  // The call does not take the arguments' floating reference: held and dropped here, or every batch's serialised
  // copy would stay for the life of the process.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  std::string body = std::string(bridge::kDeliverFunction) + "(batch)";
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()), arguments,
                                                 bridge::kWorld, nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

std::string Outbox::delivery_text(const std::vector<json>& batch) {
  // Bytes that are not UTF-8 (terminal output, say) are replaced rather than breaking the whole batch. Each
  // message is written in place rather than copied into one array value first.
  std::string text = "[";
  for (const json& message : batch) {
    if (text.size() > 1) text += ',';
    text += message.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  text += ']';
  return text;
}

}  // namespace shell
