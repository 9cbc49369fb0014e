#include "files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <thread>

#include "paths.h"

namespace files {

Result<std::optional<std::string>> read(const std::filesystem::path& path, std::size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Err(paths::sys_error(path, errno));
  }
  auto text = read_fd(fd, path, limit);
  ::close(fd);
  if (!text) return Err(text.error());
  return std::optional<std::string>(std::move(*text));
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t(1) << 20, kGiB = std::size_t(1) << 30;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

Result<std::string> read_fd(int fd, const std::filesystem::path& path, std::size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(paths::sys_error(path, errno));
  if (S_ISDIR(st.st_mode)) return Err(paths::sys_error(path, EISDIR));
  // A FIFO never ends while a writer holds it, and a device such as /dev/zero never ends at all.
  if (!S_ISREG(st.st_mode)) return Err(path.string() + ": not a regular file");
  auto too_large = [&] { return Err(path.string() + ": larger than " + size_text(limit)); };
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > limit) return too_large();
  std::string text;
  if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(paths::sys_error(path, errno));
    }
    if (n == 0) break;
    // The file can grow while it is read, and some report no size at all.
    if (static_cast<std::size_t>(n) > limit - text.size()) return too_large();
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

Result<Ok> append_lines(int fd, const std::filesystem::path& path, std::string_view text) {
  for (int tries = 0; tries < 100 && ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(paths::sys_error(path, errno));
  if (!S_ISREG(st.st_mode)) return Err(path.string() + ": not a regular file");
  std::string ended;
  char last = '\n';
  if (!text.empty() && text.back() == '\n' && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 &&
      last != '\n') {
    ended.reserve(text.size() + 1);
    ended += '\n';
    ended += text;
    text = ended;
  }
  // One write call, so lines of concurrent writers never interleave.
  if (!write_all(fd, text)) return Err(paths::sys_error(path, errno));
  return Ok{};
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

Result<Ok> replace(const std::filesystem::path& path, std::string_view text, mode_t mode, Link link) {
  auto target = link == Link::follow ? target_of(path) : Result<std::filesystem::path>(path);
  if (!target) return Err(target.error());
  // An existing file keeps its mode; a new one gets `mode` less the umask, as open applies it.
  struct stat st {};
  bool existed = link == Link::follow ? ::stat(target->c_str(), &st) == 0
                                      : ::lstat(target->c_str(), &st) == 0 && S_ISREG(st.st_mode);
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

Result<Ok> replace_at(int dir, const std::string& name, std::string_view text, const std::filesystem::path& path,
                      mode_t mode) {
  struct stat st {};
  bool existed = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  std::string tmp;
  int fd = -1;
  std::random_device random;
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    tmp = "." + name + "." + std::to_string(random()) + ".tmp";
    fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, existed ? 0600 : mode);
    if (fd < 0 && errno != EEXIST) return Err(paths::sys_error(path, errno));
  }
  if (fd < 0) return Err(paths::sys_error(path, EEXIST));
  int err = 0;
  if ((existed && ::fchmod(fd, st.st_mode & 07777) != 0) || !write_all(fd, text) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) err = errno;
  if (err) {
    ::unlinkat(dir, tmp.c_str(), 0);
    return Err(paths::sys_error(path, err));
  }
  return Ok{};
}

namespace {

enum class Temp { none, page, replaced };

Temp temp_kind(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  if (!name.ends_with(kTail)) return Temp::none;
  std::string_view stem = name.substr(0, name.size() - kTail.size());
  auto dot = stem.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return Temp::none;
  std::string_view base = stem.substr(0, dot), tag = stem.substr(dot + 1);
  auto all = [&](auto ok) { return !tag.empty() && std::all_of(tag.begin(), tag.end(), ok); };
  if (base.size() > 1 && base.front() == '.' && tag.size() <= 20 && all([](char c) { return c >= '0' && c <= '9'; }))
    return Temp::replaced;
  if (tag.size() == 8 && all([](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return Temp::page;
  return Temp::none;
}

// Project folders are not deeper than this where the app writes; an agent's deeper nesting is not walked.
constexpr int kSweepDepth = 16;

}  // namespace

std::size_t sweep_temps(const std::filesystem::path& root, std::filesystem::file_time_type started,
                        std::chrono::seconds grace) {
  namespace fs = std::filesystem;
  auto cutoff = fs::file_time_type::clock::now() - grace;
  std::size_t removed = 0;
  auto consider = [&](const fs::directory_entry& e) {
    std::error_code ec;
    if (!e.is_regular_file(ec) || e.is_symlink(ec)) return;
    Temp kind = temp_kind(e.path().filename().string());
    if (kind == Temp::none) return;
    auto changed = e.last_write_time(ec);
    if (ec || changed >= (kind == Temp::page ? started : cutoff)) return;
    if (::unlink(e.path().c_str()) == 0) ++removed;
  };
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) consider(*it);
  for (fs::directory_iterator p(root / "projects", ec), end; !ec && p != end; p.increment(ec)) {
    std::error_code pec;
    if (!p->is_directory(pec) || p->is_symlink(pec)) continue;
    auto opts = fs::directory_options::skip_permission_denied;
    for (fs::recursive_directory_iterator it(p->path(), opts, pec), stop; !pec && it != stop; it.increment(pec)) {
      std::error_code dec;
      bool folder = it->is_directory(dec) && !it->is_symlink(dec);
      // A card's worktrees hold the repositories' own files, which are not the app's to remove.
      if (folder && (it.depth() >= kSweepDepth || (it.depth() == 0 && it->path().filename() == "work"))) {
        it.disable_recursion_pending();
        continue;
      }
      if (!folder) consider(*it);
    }
  }
  return removed;
}

}  // namespace files
