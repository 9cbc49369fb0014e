/*
 * Reads and writes JSON for the server, leaving the parsing and the indented form to json_text.
 */
#include "mcp/json.h"

#include <cerrno>

#include "files.h"
#include "json_text.h"
#include "paths.h"

namespace mcp {

Result<Json> parse(std::string_view text) { return json_text::parse(text); }

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string pretty(const Json& value) { return json_text::pretty(value); }

Result<Json> read_json_file(const std::filesystem::path& path) {
  auto text = ::files::read(path);
  if (!text) return Err(text.error());
  // The read succeeded but holds no text at all, so an absent file becomes an error here.
  if (!*text) return Err(paths::sys_error(path, ENOENT));
  auto value = parse(**text);
  if (!value) return Err(path.string() + ": " + value.error());
  return value;
}

}  // namespace mcp
