#pragma once
/// Lines of a file descriptor (standard input of the MCP server and of morvex-ctl), read in large
/// blocks: a line costs time linear in its length, however long it is.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "result.h"

/// Splits what a descriptor delivers at "\n"; the last line needs no "\n".
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  /// The next line without its "\n"; none at the end of input; "<system error>" when reading fails.
  Result<std::optional<std::string>> next();

 private:
  int fd_;
  std::unique_ptr<char[]> block_;  // what one read fills
  std::string buffer_;
  std::size_t start_ = 0;    // where the next line begins in buffer_
  std::size_t scanned_ = 0;  // buffer_ holds no "\n" between start_ and here
  bool eof_ = false;
};
