#pragma once
/// This agent's own log as the readers need it: how many lines it holds, the proposals no answer
/// has closed and the cards it filed, each kept by where its line lies. A running server reads
/// only what was appended since its last call, so a call costs what it answers, not the log's
/// history; a log replaced or cut back is read again from its start.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/json.h"
#include "result.h"

namespace mcp::own_log {

/// Where one line lies in the log, without its "\n".
struct Span {
  std::uint64_t offset = 0;
  std::size_t size = 0;
};

/// A "propose" line no later "answer" line has closed.
struct Open {
  std::string id;
  std::string tool;
  Span line;
};

/// A "create" line, with its place among the log's non-empty lines.
struct Filed {
  std::size_t index = 0;
  std::string id;
  Span line;
};

struct Summary {
  std::size_t count = 0;     // non-empty lines, the unit of the app's consumed count
  std::vector<Open> open;    // in filing order
  std::vector<Filed> filed;  // in log order
};

/// The longest line read for what it says. The server writes none longer (its requests are capped);
/// a longer line still counts as a line, and says nothing.
inline constexpr std::size_t kLineLimit = std::size_t(32) << 20;

/// The log at `path` summed up; an empty summary when there is no log; "<path>: <error>" when it
/// cannot be read.
Result<std::shared_ptr<const Summary>> summary(const std::filesystem::path& path);

/// The "morvex" member of the line at `span`, which the summary saw with this `id`; an error when the
/// line there is no longer that one, after which the next `summary` reads the log from its start.
Result<Json> event(const std::filesystem::path& path, const Span& span, std::string_view id);

/// How many lines have been parsed since the process started: what a read of the log cost.
std::size_t parsed_lines();

}  // namespace mcp::own_log
