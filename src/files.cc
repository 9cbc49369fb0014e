#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "paths.h"

namespace files {

Result<std::optional<std::string>> read(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Err(paths::sys_error(path, errno));
  }
  auto text = read_fd(fd, path);
  ::close(fd);
  if (!text) return Err(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::string> read_fd(int fd, const std::filesystem::path& path) {
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(paths::sys_error(path, errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(std::size_t(n));
  }
  return true;
}

Result<Ok> replace(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  static std::atomic<unsigned> next{0};
  const std::filesystem::path part =
      path.string() + "." + std::to_string(::getpid()) + "-" + std::to_string(next++) + ".part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Err(paths::sys_error(part, errno));
  bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(part.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(part.c_str());
    return Err(paths::sys_error(path, err));
  }
  return Ok{};
}

}  // namespace files
