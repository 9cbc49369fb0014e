#pragma once
/// One blocking run of an outside program: its outputs captured, its time bounded.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace child {

/// The outcome of one run; `code` is 1 when a signal ended the program.
struct Ran {
  int code = 0;
  bool signaled = false;  // a signal ended it (`code` then reads 1)
  std::string out;  // standard output, UTF-8 with invalid bytes replaced
  std::string err;  // standard error, decoded the same way
};

/// What to run and how.
struct Spec {
  std::vector<std::string> argv;    // argv[0] is a path, or a name looked up on the process's PATH
  std::optional<std::string> path;  // the child's PATH; the process's environment when absent
  std::chrono::milliseconds limit{std::chrono::seconds(30)};
};

/// Runs the program with standard input empty and waits for it. Errors: the system's text when it
/// cannot start, "did not answer in <n> seconds" when the limit passed (its process group is killed).
Result<Ran> run(const Spec& spec);

}  // namespace child
