/*
 * Cuts what a descriptor delivers into lines or counted bodies, handed out as views into one
 * growing buffer. `next` searches the bytes already held and calls `fill` only when they contain
 * no "\n"; `take` calls it until enough bytes are there. Both move the same offsets, with start_
 * <= size_ <= capacity_, so lines and bodies can be read in turn. `fill` moves or replaces the
 * bytes, which is why a view lasts only until the next call.
 */
#include "line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

constexpr std::size_t kBlock = 1 << 20;

}  // namespace

Result<std::optional<std::string_view>> LineReader::next() {
  dropped_ = 0;
  while (true) {
    // Resumes where the last search stopped, so a line that arrives over many reads is not
    // searched again from its start after each one.
    std::size_t from = scanned_ > start_ ? scanned_ : start_;
    const void* nl = from < size_ ? std::memchr(buffer_.get() + from, '\n', size_ - from) : nullptr;
    if (nl) {
      std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.get());
      std::string_view line(buffer_.get() + start_, end - start_);
      start_ = scanned_ = end + 1;
      // A line that arrived together with its "\n" can be too long as well: with a limit of 10,
      // eleven bytes and a "\n" in one read end here, not in `drop_rest`.
      if (max_line_ && line.size() > max_line_) {
        dropped_ = line.size();
        line = {};
      }
      return std::optional<std::string_view>(line);
    }
    scanned_ = size_;
    if (max_line_ && size_ - start_ > max_line_) return drop_rest();
    if (eof_) {
      if (start_ >= size_) return std::optional<std::string_view>();
      std::string_view line(buffer_.get() + start_, size_ - start_);
      start_ = scanned_ = size_;
      if (max_line_ && line.size() > max_line_) {
        dropped_ = line.size();
        line = {};
      }
      return std::optional<std::string_view>(line);
    }
    if (std::string err; !fill(err)) return Err(err);
  }
}

Result<std::optional<std::string_view>> LineReader::drop_rest() {
  dropped_ = size_ - start_;
  // With every byte marked as consumed, the next `fill` starts again at offset 0 and the buffer
  // need not grow. With a limit of 10, 12 bytes held and then "abc\nxy" read, dropped_ ends at 15
  // and the next line starts at "xy".
  start_ = scanned_ = size_;
  while (!eof_) {
    if (std::string err; !fill(err)) return Err(err);
    const void* nl = start_ < size_ ? std::memchr(buffer_.get() + start_, '\n', size_ - start_) : nullptr;
    if (nl) {
      std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.get());
      dropped_ += end - start_;
      start_ = scanned_ = end + 1;
      break;
    }
    dropped_ += size_ - start_;
    start_ = scanned_ = size_;
  }
  // Present but empty, since nullopt would tell the caller that the input has ended.
  return std::optional<std::string_view>(std::string_view());
}

Result<std::optional<std::string_view>> LineReader::take(std::size_t n) {
  while (size_ - start_ < n && !eof_) {
    if (std::string err; !fill(err)) return Err(err);
  }
  // The input ended early: the partial body is discarded, so a later `next` reports the end
  // instead of returning it as a line.
  if (size_ - start_ < n) {
    start_ = scanned_ = size_;
    return std::optional<std::string_view>();
  }
  std::string_view bytes(buffer_.get() + start_, n);
  start_ += n;
  // A "\n" inside the body ends no line.
  scanned_ = start_;
  return std::optional<std::string_view>(bytes);
}

bool LineReader::fill(std::string& err) {
  // What was already handed out is dropped by moving the rest to the front, once per line or body.
  if (start_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + start_, size_ - start_);
    size_ -= start_;
    scanned_ = scanned_ > start_ ? scanned_ - start_ : 0;
    start_ = 0;
  }
  // Grown by doubling and never shrunk: a stream of large writes reuses the same memory instead
  // of mapping and clearing fresh pages for each.
  if (size_ == capacity_) {
    std::size_t grown = capacity_ ? capacity_ * 2 : kBlock;
    auto bigger = std::make_unique_for_overwrite<char[]>(grown);
    if (size_) std::memcpy(bigger.get(), buffer_.get(), size_);
    buffer_ = std::move(bigger);
    capacity_ = grown;
  }
  while (true) {
    ssize_t n = ::read(fd_, buffer_.get() + size_, capacity_ - size_);
    int e = errno;
    if (n < 0 && e == EINTR) continue;
    if (n < 0) {
      err = std::error_code(e, std::generic_category()).message();
      return false;
    }
    if (n == 0)
      eof_ = true;
    else
      size_ += static_cast<std::size_t>(n);
    return true;
  }
}
