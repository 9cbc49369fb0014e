#pragma once
/// JSON values as the MCP server reads and writes them: key order kept, errors as sentences.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace mcp {

using Json = nlohmann::ordered_json;

/// Parses one whole JSON text; the error is the reader's message, which names line and column.
/// Any text gives a value or an error (see `json_text::parse`).
Result<Json> parse(std::string_view text);

/// One line, no blanks. Text that is not UTF-8 is written with replacement characters.
std::string compact(const Json& value);

/// Two-space indent, a blank after each colon, no newline at the end.
std::string pretty(const Json& value);

/// The file parsed as JSON: "<path>: <error>" when it cannot be read or parsed.
Result<Json> read_json_file(const std::filesystem::path& path);

}  // namespace mcp
