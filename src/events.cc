#include "events.h"

#include <mutex>

namespace events {
namespace {

// Held as a shared_ptr copy per call so a sink replaced meanwhile stays alive until the call ends.
std::mutex lock;
std::shared_ptr<Sink>& current() {
  static std::shared_ptr<Sink> sink;
  return sink;
}

std::shared_ptr<Sink> sink() {
  std::lock_guard hold(lock);
  return current();
}

}  // namespace

void install(std::shared_ptr<Sink> s) {
  std::lock_guard hold(lock);
  current() = std::move(s);
}

void emit(std::string_view name, const json& payload) {
  if (auto s = sink()) s->emit(name, payload);
}

void send(const Channel& channel, const json& message) {
  if (auto s = sink()) s->send(channel, message);
}

bool id_ok(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace events
