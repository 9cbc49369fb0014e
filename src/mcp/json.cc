#include "mcp/json.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

Result<std::optional<std::string>> read_if_exists(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Err(paths::sys_error(path, errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Err(paths::sys_error(path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

Result<Json> read_json_file(const std::filesystem::path& path) {
  auto text = read_if_exists(path);
  if (!text) return Err(text.error());
  if (!*text) return Err(paths::sys_error(path, ENOENT));
  auto value = parse(**text);
  if (!value) return Err(path.string() + ": " + value.error());
  return value;
}

}  // namespace mcp
