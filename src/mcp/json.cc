#include "mcp/json.h"

#include <cerrno>

#include "files.h"
#include "paths.h"

namespace mcp {

Result<Json> parse(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest is the reader's sentence.
    std::string what = e.what();
    auto tag = what.find("] ");
    if (what.rfind("[json.exception", 0) == 0 && tag != std::string::npos) what.erase(0, tag + 2);
    return Err(what);
  }
}

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

Result<Json> read_json_file(const std::filesystem::path& path) {
  auto text = ::files::read(path);
  if (!text) return Err(text.error());
  if (!*text) return Err(paths::sys_error(path, ENOENT));
  auto value = parse(**text);
  if (!value) return Err(path.string() + ": " + value.error());
  return value;
}

}  // namespace mcp
