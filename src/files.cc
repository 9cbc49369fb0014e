#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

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

namespace {

// The file a path names once symbolic links are followed (a dangling link gives its target).
Result<std::filesystem::path> target_of(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    auto st = std::filesystem::symlink_status(at, ec);
    if (ec || !std::filesystem::is_symlink(st)) return at;
    auto next = std::filesystem::read_symlink(at, ec);
    if (ec) return Err(paths::sys_error(path, ec.value()));
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return Err(paths::sys_error(path, ELOOP));
}

}  // namespace

Result<Ok> replace(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  auto target = target_of(path);
  if (!target) return Err(target.error());
  // An existing file keeps its mode; a new one gets `mode` less the umask, as open applies it.
  struct stat st {};
  bool existed = ::stat(target->c_str(), &st) == 0;
  std::string tmp;
  int fd = -1;
  std::random_device random;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    tmp = (target->parent_path() / ("." + target->filename().string() + "." + std::to_string(random()) + ".tmp"))
              .string();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, existed ? 0600 : mode);
    if (fd < 0 && errno != EEXIST) return Err(paths::sys_error(path, errno));
  }
  if (fd < 0) return Err(paths::sys_error(path, EEXIST));
  int err = 0;
  if ((existed && ::fchmod(fd, st.st_mode & 07777) != 0) || !write_all(fd, text) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), target->c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return Err(paths::sys_error(path, err));
  }
  return Ok{};
}

}  // namespace files
