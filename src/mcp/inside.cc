#include "mcp/inside.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "paths.h"
#include "plugins/scope.h"

namespace mcp::inside {

namespace {

// openat2 with `resolve`; on a kernel without it (before 5.6), a plain openat that follows no link
// at all, which refuses more but never leads out.
int open_at(int dir, const std::string& name, int flags, mode_t mode, std::uint64_t resolve) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = resolve;
  long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
  if (!(resolve & RESOLVE_NO_SYMLINKS)) return ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  Fd at(::dup(dir));
  if (at.get() < 0) return -1;
  fs::path parts(name);
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.string());
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    Fd next(::openat(at.get(), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return -1;
    at = std::move(next);
  }
  return ::openat(at.get(), names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

// `path` below `project` as written, or none when it is not below it.
std::optional<fs::path> below(const fs::path& project, const fs::path& path) {
  fs::path rel = (project.empty() ? path : path.lexically_relative(project)).lexically_normal();
  if (rel.empty() || rel.is_absolute()) return std::nullopt;
  for (const auto& part : rel)
    if (part == "..") return std::nullopt;
  return rel;
}

Result<std::optional<Fd>> opened(int fd, const fs::path& path) {
  if (fd >= 0) return std::optional<Fd>(Fd(fd));
  if (errno == ENOENT) return std::optional<Fd>();
  // EXDEV: the link leads out of its folder; ELOOP: a link where none may be.
  if (errno == EXDEV || errno == ELOOP) return Err(forbidden(path));
  return Err(paths::sys_error(path, errno));
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::string forbidden(const fs::path& path) { return scope::kForbiddenPath + path.string(); }

Result<std::optional<Fd>> open(const fs::path& project, const fs::path& path, int flags, mode_t mode) {
  auto rel = below(project, path);
  if (!rel) return Err(forbidden(path));
  fs::path base = project.empty() ? fs::path(".") : project;
  // The project folder is the app's: taken as given, links and all.
  Fd root(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return opened(-1, path);
  if (*rel == ".") return opened(::openat(root.get(), ".", flags | O_CLOEXEC, mode), path);
  Fd dir;
  fs::path parent = rel->parent_path();
  if (parent.empty()) {
    dir = std::move(root);
  } else {
    int fd = open_at(root.get(), parent.string(), O_PATH | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH);
    auto held = opened(fd, path);
    if (!held || !*held) return held;
    dir = std::move(**held);
  }
  std::uint64_t resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // Told as a resolve rule, a final link fails the same way with O_DIRECTORY too (ELOOP, not ENOTDIR).
  if (flags & O_NOFOLLOW) resolve |= RESOLVE_NO_SYMLINKS;
  return opened(open_at(dir.get(), rel->filename().string(), flags & ~O_NOFOLLOW, mode, resolve), path);
}

Result<std::optional<Fd>> folder(const fs::path& project, const fs::path& dir) {
  return open(project, dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

Result<std::vector<std::string>> names(int dir, const fs::path& shown) {
  int dup = ::dup(dir);
  DIR* d = dup < 0 ? nullptr : ::fdopendir(dup);
  if (!d) {
    int err = errno;
    if (dup >= 0) ::close(dup);
    return Err(paths::sys_error(shown, err));
  }
  ::rewinddir(d);
  std::vector<std::string> out;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      ::closedir(d);
      if (err) return Err(paths::sys_error(shown, err));
      return out;
    }
    std::string_view name = e->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
}

Result<std::optional<std::string>> read(const fs::path& project, const fs::path& path, std::size_t limit) {
  // Without waiting: a FIFO put in place of a file would block the open.
  auto fd = open(project, path, O_RDONLY | O_NONBLOCK);
  if (!fd) return Err(fd.error());
  if (!*fd) return std::optional<std::string>();
  auto text = ::files::read_fd((*fd)->get(), path, limit);
  if (!text) return Err(text.error());
  return std::optional<std::string>(std::move(*text));
}

bool present(const fs::path& project, const fs::path& path) {
  auto fd = open(project, path, O_PATH);
  return fd && *fd;
}

}  // namespace mcp::inside
