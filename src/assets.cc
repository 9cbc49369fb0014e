#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace assets {

// Filled in by the generated table.
extern const Entry kTable[];
extern const std::size_t kTableSize;

std::span<const Entry> all() { return {kTable, kTableSize}; }

const Entry* find(std::string_view path) {
  auto table = all();
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const Entry& e, std::string_view p) { return std::string_view(e.path) < p; });
  if (it == table.end() || std::string_view(it->path) != path) return nullptr;
  return &*it;
}

std::optional<std::string> inflate(const Entry& entry) {
  std::string out(entry.plain_size, '\0');
  std::size_t size = out.size();
  auto* dest = reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(entry.size, entry.data, &size, dest) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != entry.plain_size)
    return std::nullopt;
  return out;
}

namespace {
// Never destroyed: the worker decoding the page at start may still use them while the process exits.
std::mutex& lock = *new std::mutex;
std::map<const Entry*, std::shared_ptr<const std::string>>& held =
    *new std::map<const Entry*, std::shared_ptr<const std::string>>;
}  // namespace

std::shared_ptr<const std::string> kept(const Entry& entry) {
  std::lock_guard guard(lock);
  auto it = held.find(&entry);
  return it == held.end() ? nullptr : it->second;
}

std::shared_ptr<const std::string> keep(const Entry& entry) {
  if (auto bytes = kept(entry)) return bytes;
  // Decoded outside the lock: two first calls of one file decode it twice, and the first kept wins.
  auto decoded = inflate(entry);
  if (!decoded) return nullptr;
  auto bytes = std::make_shared<const std::string>(std::move(*decoded));
  std::lock_guard guard(lock);
  return held.emplace(&entry, std::move(bytes)).first->second;
}

}  // namespace assets
