#include "line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

constexpr std::size_t kBlock = 1 << 20;

}  // namespace

Result<std::optional<std::string>> LineReader::next() {
  while (true) {
    std::size_t from = scanned_ > start_ ? scanned_ : start_;
    const void* nl = from < buffer_.size() ? std::memchr(buffer_.data() + from, '\n', buffer_.size() - from) : nullptr;
    if (nl) {
      std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data());
      std::string line;
      if (start_ == 0 && end > buffer_.size() - end) {
        // A line longer than what follows it: hand over the buffer and keep the rest, not the reverse.
        std::string rest = buffer_.substr(end + 1);
        buffer_.resize(end);
        line = std::move(buffer_);
        buffer_ = std::move(rest);
        start_ = scanned_ = 0;
      } else {
        line = buffer_.substr(start_, end - start_);
        start_ = scanned_ = end + 1;
      }
      return std::optional<std::string>(std::move(line));
    }
    scanned_ = buffer_.size();
    if (eof_) {
      if (start_ >= buffer_.size()) return std::optional<std::string>();
      std::string line = buffer_.substr(start_);
      start_ = scanned_ = buffer_.size();
      return std::optional<std::string>(std::move(line));
    }
    // Drop the lines already handed out once, so a long line is never moved again while it grows.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      scanned_ -= start_;
      start_ = 0;
    }
    // Read into a block of its own: growing the line buffer by a block per read would clear a whole
    // block for every short request.
    if (!block_) block_ = std::make_unique_for_overwrite<char[]>(kBlock);
    ssize_t n = ::read(fd_, block_.get(), kBlock);
    int err = errno;
    if (n < 0 && err == EINTR) continue;
    if (n < 0) return Err(std::error_code(err, std::generic_category()).message());
    if (n == 0) eof_ = true;
    buffer_.append(block_.get(), static_cast<std::size_t>(n));
  }
}
