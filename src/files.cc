#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <thread>
#include <vector>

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

// The kind of temporary file the name is, and the target it was written for.
Temp temp_kind(std::string_view name, std::string_view* target) {
  constexpr std::string_view kTail = ".tmp";
  if (!name.ends_with(kTail)) return Temp::none;
  std::string_view stem = name.substr(0, name.size() - kTail.size());
  auto dot = stem.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return Temp::none;
  std::string_view base = stem.substr(0, dot), tag = stem.substr(dot + 1);
  auto all = [&](auto ok) { return !tag.empty() && std::all_of(tag.begin(), tag.end(), ok); };
  if (base.size() > 1 && base.front() == '.' && tag.size() <= 20 && all([](char c) { return c >= '0' && c <= '9'; })) {
    *target = base.substr(1);
    return Temp::replaced;
  }
  if (tag.size() == 8 && all([](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    *target = base;
    return Temp::page;
  }
  return Temp::none;
}

bool is_content_name(std::string_view s) {
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (s.empty() || !lower_or_digit(s.front())) return false;
  return std::all_of(s.begin() + 1, s.end(), [&](char c) { return lower_or_digit(c) || c == '-'; });
}

// "<content name><suffix>".
bool named(std::string_view target, std::string_view suffix) {
  return target.size() > suffix.size() && target.ends_with(suffix) &&
         is_content_name(target.substr(0, target.size() - suffix.size()));
}

// A folder of a project the app writes whole files into, and the names it writes there. Only a temporary file beside
// such a target can be the app's: `files/` and the agents' scratch folders hold the person's and the agents' own
// files, whose names may look like anything.
struct Place {
  std::string_view folder;
  bool (*target)(std::string_view);
};
constexpr Place kPlaces[] = {
    {"",
     [](std::string_view t) {
       for (std::string_view known : {"board.json", "attention.json", "project.json", "library.json", "notes.md",
                                      "assistant-settings.json", "assistant-instructions.md"})
         if (t == known) return true;
       return false;
     }},
    {"docs", [](std::string_view t) { return named(t, ".md"); }},
    {"docs/comments", [](std::string_view t) { return named(t, ".json"); }},
    {"pages", [](std::string_view t) { return named(t, ".html"); }},
    {"pages/comments", [](std::string_view t) { return named(t, ".json"); }},
    {"sketches", [](std::string_view t) { return named(t, ".json"); }},
    {"sketches/comments", [](std::string_view t) { return named(t, ".json"); }},
    {"dashboard",
     [](std::string_view t) {
       return t == "tiles.json" || named(t, ".html") || named(t, ".last.json") || named(t, ".notes.md");
     }},
    {"actions", [](std::string_view t) { return t.size() > 3 && (t.ends_with(".sh") || t.ends_with(".notes.md")); }},
};

// Where a file added to the Library is copied before it takes its name; a copy cut short leaves it behind.
constexpr std::string_view kAdding = ".adding-";

// Opens the folder `name` under `dir` without following a link at any step.
int open_folder(int dir, const std::string& name) {
  int fd = dir;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t slash = std::min(name.find('/', at), name.size());
    int next = ::openat(fd, name.substr(at, slash - at).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd != dir) ::close(fd);
    if (next < 0) return -1;
    fd = next;
    at = slash + 1;
  }
  return fd;
}

// Each regular file of the folder open as `fd` (taken over and closed), by name and last change.
template <typename Visit>
void each_file(int fd, Visit visit) {
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    visit(e->d_name, std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch))));
  }
  ::closedir(d);
}

// The names in the folder open as `fd` (left open), but "." and "..".
std::vector<std::string> entries(int fd) {
  std::vector<std::string> out;
  int own = ::dup(fd);
  if (own < 0) return out;
  DIR* d = ::fdopendir(own);
  if (!d) {
    ::close(own);
    return out;
  }
  while (dirent* e = ::readdir(d))
    if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") out.emplace_back(e->d_name);
  ::closedir(d);
  return out;
}

}  // namespace

std::size_t sweep_temps(const std::filesystem::path& root, std::filesystem::file_time_type started,
                        std::chrono::seconds grace) {
  using Time = std::filesystem::file_time_type;
  const Time cutoff = Time::clock::now() - grace;
  std::size_t removed = 0;
  // Removes the name from the folder open as `dir` when it is a temporary file left beside a target `known` names.
  auto sweep = [&](int dir, auto known) {
    int fd = ::dup(dir);
    if (fd < 0) return;
    each_file(fd, [&](const char* name, Time changed) {
      std::string_view target;
      Temp kind = temp_kind(name, &target);
      if (kind == Temp::none || !known(target)) return;
      if (changed >= (kind == Temp::page ? started : cutoff)) return;
      if (::unlinkat(dir, name, 0) == 0) ++removed;
    });
  };
  auto open_root = [](const std::filesystem::path& p) {
    return ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  };
  // The state root's own files: nothing but the app writes there.
  if (int fd = open_root(root); fd >= 0) {
    sweep(fd, [](std::string_view) { return true; });
    int projects = open_folder(fd, "projects");
    ::close(fd);
    if (projects < 0) return removed;
    for (const auto& id : entries(projects)) {
      int project = open_folder(projects, id);
      if (project < 0) continue;
      for (const Place& place : kPlaces) {
        int folder = place.folder.empty() ? ::dup(project) : open_folder(project, std::string(place.folder));
        if (folder < 0) continue;
        sweep(folder, place.target);
        ::close(folder);
      }
      // Repo comments: comments/<repo>/<branch>.json.
      if (int comments = open_folder(project, "comments"); comments >= 0) {
        for (const auto& repo : entries(comments))
          if (int folder = open_folder(comments, repo); folder >= 0) {
            sweep(folder, [](std::string_view t) { return t.size() > 5 && t.ends_with(".json"); });
            ::close(folder);
          }
        ::close(comments);
      }
      // Library files whose copy was cut short; one in progress now changed after this start.
      if (int files = open_folder(project, "files"); files >= 0) {
        each_file(::dup(files), [&](const char* name, Time changed) {
          if (std::string_view(name).starts_with(kAdding) && changed < started && ::unlinkat(files, name, 0) == 0)
            ++removed;
        });
        ::close(files);
      }
      ::close(project);
    }
    ::close(projects);
  }
  return removed;
}

}  // namespace files
