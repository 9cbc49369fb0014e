#pragma once
/// The web interface's files, compiled in brotli-compressed and looked up by served path.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace assets {

/// One embedded file: its served path ("/index.html"), content type and compressed bytes.
struct Entry {
  const char* path;
  const char* content_type;
  const unsigned char* data;
  std::size_t size;
  std::size_t plain_size;
};

/// Every embedded file, sorted by path.
std::span<const Entry> all();

/// The entry served at `path`, or null.
const Entry* find(std::string_view path);

/// The file's plain bytes; none when the compressed data is damaged.
std::optional<std::string> inflate(const Entry& entry);

/// Decodes the file once and keeps its plain bytes for the process's life; null when damaged.
std::shared_ptr<const std::string> keep(const Entry& entry);

/// The plain bytes `keep` holds for the file, or null.
std::shared_ptr<const std::string> kept(const Entry& entry);

}  // namespace assets
