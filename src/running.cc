#include "running.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>

#include "paths.h"
#include "procs.h"
#include "utf8.h"

namespace running {
namespace {

// A marker's pid: ASCII digits only, within pid_t; anything else is not a marker.
bool live_marker(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  return procs::alive(std::string(name));
}

}  // namespace

void sweep(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (live_marker(it->path().filename().string())) continue;
    // Removed as a file: a sub-folder, even an empty one, stays.
    ::unlink(it->path().c_str());
  }
}

Result<fs::path> mark_in(const fs::path& root, pid_t pid) {
  const fs::path dir = root / "running";
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(dir, ec)) && !fs::remove(dir, ec) && ec)
    return Err(paths::sys_error(dir, ec.value()));
  fs::create_directories(dir, ec);
  if (ec) return Err(paths::sys_error(dir, ec.value()));
  // Listing must work before markers are judged; entries that cannot be read are skipped.
  fs::directory_iterator probe(dir, ec);
  if (ec) return Err(paths::sys_error(dir, ec.value()));
  sweep(dir);
  const fs::path marker = dir / std::to_string(pid);
  std::ofstream out(marker, std::ios::trunc);
  if (!out) return Err(paths::sys_error(marker, errno ? errno : EIO));
  return marker;
}

Result<fs::path> mark() {
  auto root = paths::root();
  if (!root) return Err(std::string(kNoRoot) + root.error());
  return mark_in(*root, getpid());
}

void unmark() {
  auto root = paths::root();
  if (!root) return;
  std::error_code ignored;
  fs::remove(*root / "running" / std::to_string(getpid()), ignored);
}

Result<Hold> hold_in(const fs::path& root) {
  const fs::path lock = root / "app.lock";
  // A fresh root is made here: the lock is the first thing a start-up writes in it.
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return Err(paths::sys_error(root, ec.value()));
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Err(paths::sys_error(lock, errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    const std::string pid = std::to_string(getpid());
    // The pid is only for the sentence a second launch shows; the lock itself is the guard.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
      int e = errno;
      ::close(fd);
      return Err(paths::sys_error(lock, e));
    }
    // Held open on purpose until the process ends.
    return Hold{true, {}};
  }
  int e = errno;
  if (e != EWOULDBLOCK) {
    ::close(fd);
    return Err(paths::sys_error(lock, e));
  }
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  ::close(fd);
  std::string other;
  for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) other += buf[i];
  return Hold{false, other};
}

Result<Hold> hold() {
  auto root = paths::root();
  if (!root) return Err(std::string(kNoRoot) + root.error());
  return hold_in(*root);
}

Result<std::optional<SharedHome>> shared_home() {
  auto r = paths::root();
  if (!r) return Err(r.error());
  fs::path running = *r / "running";
  std::error_code ec;
  fs::directory_iterator it(running, ec);
  if (ec) return Err(paths::sys_error(running, ec.value()));
  const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string n = it->path().filename().string();
    if (!utf8::valid(n)) continue;
    std::string_view digits = n;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint32_t pid = 0;
    auto [end, perr] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (digits.empty() || perr != std::errc() || end != digits.data() + digits.size()) continue;
    if (pid == self || !procs::alive(std::to_string(pid))) continue;
    std::string text = r->string();
    if (!utf8::valid(text)) return Err(std::string(paths::kNotUtf8Path) + r->string());
    return std::optional<SharedHome>(SharedHome{pid, text, false});
  }
  return std::optional<SharedHome>();
}

void to_json(nlohmann::ordered_json& j, const SharedHome& s) {
  j = nlohmann::ordered_json{{"pid", s.pid}, {"home", s.home}, {"dev", s.dev}};
}

}  // namespace running
