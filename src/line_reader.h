#pragma once
/// Lines of a file descriptor (standard input of the MCP server and of morvex-ctl), read in large
/// blocks into one buffer that is kept at its high-water size: a line costs time linear in its
/// length, however long it is, and is handed out where it lies rather than copied.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "result.h"

/// Splits what a descriptor delivers at "\n"; the last line needs no "\n".
class LineReader {
 public:
  /// With `max_line`, a longer line is never held whole: its bytes are dropped as they arrive.
  explicit LineReader(int fd, std::size_t max_line = 0) : fd_(fd), max_line_(max_line) {}

  /// The next line without its "\n", valid until the next call; none at the end of input;
  /// "<system error>" when reading fails. A line past `max_line` comes back empty, with
  /// `dropped()` giving its length.
  Result<std::optional<std::string_view>> next();

  /// The length of the line `next` just dropped for its size; 0 when it handed one out whole.
  std::size_t dropped() const { return dropped_; }

  /// The next `n` bytes as they came, whatever they hold (a request's body after its line), valid
  /// until the next call; none when the input ends before `n` bytes; "<system error>" when reading
  /// fails.
  Result<std::optional<std::string_view>> take(std::size_t n);

 private:
  /// Makes room and reads once more into the buffer; false with the error in `err` on failure.
  bool fill(std::string& err);

  /// Reads past the rest of a line too long to keep, counting it into `dropped_`.
  Result<std::optional<std::string_view>> drop_rest();

  int fd_;
  std::size_t max_line_ = 0;
  std::size_t dropped_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;     // bytes held in buffer_
  std::size_t start_ = 0;    // where the next line begins
  std::size_t scanned_ = 0;  // no "\n" between start_ and here
  bool eof_ = false;
};
