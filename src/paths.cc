/*
 * Works out where the app's data lives under its root folder, checks the names that become path
 * parts, and removes or measures trees in which a link counts as an entry and is not entered. The
 * work folder functions check the ids through work_dir first, then go down through open folder
 * descriptors one component at a time, so a folder swapped for a link midway is refused. Failures
 * come back as messages, mostly built from errno, which is therefore saved before cleanup calls.
 */
#include "paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "environment.h"
#include "utf8.h"

namespace paths {

namespace {

constexpr std::string_view kHomeNotSet = "HOME is not set";

std::string not_inside(const fs::path& work, std::string_view entry) {
  return "not inside " + work.string() + ": " + std::string(entry);
}

/// A file descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // A copy would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Empties the folder open as `dir` (shown as `shown`), never following a link.
Result<Ok> remove_content(int dir, const fs::path& shown) {
  // closedir closes the descriptor its stream was given, so the stream gets a duplicate and dir
  // stays open for the calls below and for the caller.
  int dup = ::dup(dir);
  if (dup < 0) return Err(sys_error(shown, errno));
  DIR* d = ::fdopendir(dup);
  if (!d) {
    int e = errno;
    ::close(dup);
    return Err(sys_error(shown, e));
  }
  // All names are gathered before the first removal, so the listing is not read while it changes.
  std::vector<std::string> names;
  // readdir gives null both at the end and on failure; only errno, cleared before each call, tells
  // the two apart.
  errno = 0;
  while (dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  int e = errno;
  ::closedir(d);
  if (e) return Err(sys_error(shown, e));
  for (const auto& n : names) {
    fs::path child = shown / n;
    struct stat st;
    if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err(sys_error(child, errno));
    if (S_ISDIR(st.st_mode)) {
      // Should the folder be swapped for a link after the stat, O_NOFOLLOW makes this fail instead
      // of emptying the link's target.
      Fd sub(::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.fd < 0) return Err(sys_error(child, errno));
      if (auto r = remove_content(sub.fd, child); !r) return r;
      if (::unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0) return Err(sys_error(child, errno));
    } else if (::unlinkat(dir, n.c_str(), 0) != 0) {
      return Err(sys_error(child, errno));
    }
  }
  return Ok{};
}

// Size of the entry `n` of the folder open as `dir`.
Result<std::uint64_t> size_at(int dir, const char* n, const fs::path& shown) {
  struct stat st;
  if (::fstatat(dir, n, &st, AT_SYMLINK_NOFOLLOW) != 0) return Err(sys_error(shown, errno));
  // Counts the length in bytes, not the blocks on disk. A link counts as itself, and a folder adds
  // only what it contains.
  if (!S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  Fd sub(::openat(dir, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (sub.fd < 0) return Err(sys_error(shown, errno));
  int dup = ::dup(sub.fd);
  DIR* d = dup < 0 ? nullptr : ::fdopendir(dup);
  if (!d) {
    int e = errno;
    if (dup >= 0) ::close(dup);
    return Err(sys_error(shown, e));
  }
  std::uint64_t total = 0;
  errno = 0;
  while (dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") {
      errno = 0;
      continue;
    }
    auto r = size_at(sub.fd, ent->d_name, shown / name);
    if (!r) {
      ::closedir(d);
      return r;
    }
    total += *r;
    errno = 0;
  }
  int e = errno;
  ::closedir(d);
  if (e) return Err(sys_error(shown, e));
  return total;
}

/// A card's work folder held open: `work` is `projects/<project>/work`, `card` the card's folder in it.
struct OpenWork {
  Fd work{-1};
  Fd card{-1};
};

// Walks from the root down to the card's folder without following a link below the root, so a
// `projects/<p>/work` that points elsewhere never leads a removal outside. With `card_too` off only
// the work folder is opened.
Result<Ok> open_work(const fs::path& root, std::string_view project, std::string_view card, OpenWork& out,
                     bool card_too = true) {
  Fd at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.fd < 0) return Err(sys_error(root, errno));
  fs::path shown = root;
  const std::string parts[] = {"projects", std::string(project), "work"};
  for (const auto& part : parts) {
    shown /= part;
    int next = ::openat(at.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link in the path may be reported as ELOOP or ENOTDIR under these flags; both come out as
    // ENOTDIR.
    if (next < 0) return Err(sys_error(shown, errno == ELOOP ? ENOTDIR : errno));
    ::close(at.fd);
    at.fd = next;
  }
  // Hands the descriptor over and leaves -1 in at, so its destructor closes nothing.
  std::swap(out.work.fd, at.fd);
  if (!card_too) return Ok{};
  shown /= std::string(card);
  out.card.fd = ::openat(out.work.fd, std::string(card).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (out.card.fd < 0) return Err(sys_error(shown, errno == ELOOP ? ENOTDIR : errno));
  return Ok{};
}

// The components of a `remove_work` entry, or none when one is not a plain name.
std::optional<std::vector<std::string>> plain_components(std::string_view entry) {
  // Empty parts and later "." parts are dropped, while a leading "/" or "." or a ".." at any place
  // refuses the entry: "a//b/./c" gives a, b, c, but "./a" gives none. An empty entry yields an
  // empty list, which remove_work refuses.
  if (!entry.empty() && entry.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  std::size_t start = 0;
  bool first = true;
  while (start <= entry.size()) {
    std::size_t end = entry.find('/', start);
    if (end == std::string_view::npos) end = entry.size();
    std::string_view part = entry.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "." && first) return std::nullopt;
    first = false;
    if (part == ".") continue;
    if (part == "..") return std::nullopt;
    out.emplace_back(part);
  }
  return out;
}

}  // namespace

std::string sys_error(const fs::path& path, int err) {
  return path.string() + ": " + std::error_code(err, std::generic_category()).message() + " (os error " +
         std::to_string(err) + ")";
}

Result<fs::path> home() {
  auto h = environment::var("HOME");
  if (!h || !utf8::valid(*h)) return Err(std::string(kHomeNotSet));
  return fs::path(*h);
}

// MORVEX_HOME wins when it is set, not empty and valid UTF-8; it is created and made canonical, so
// a relative value becomes absolute and links are resolved. Otherwise the answer is .morvex under
// HOME, which is not created here.
Result<fs::path> root() {
  auto env = environment::var("MORVEX_HOME");
  if (env && !env->empty() && utf8::valid(*env)) {
    fs::path dir(*env);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Err(sys_error(dir, ec.value()));
    fs::path canonical = fs::canonical(dir, ec);
    if (ec) return Err(sys_error(dir, ec.value()));
    return fs::path(utf8::lossy(canonical.string()));
  }
  auto h = home();
  if (!h) return Err(h.error());
  return *h / ".morvex";
}

Result<fs::path> ensured(std::initializer_list<std::string_view> parts) {
  auto r = root();
  if (!r) return r;
  fs::path dir = *r;
  for (auto p : parts) dir /= p;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err(sys_error(dir, ec.value()));
  return dir;
}

// The strict check for ids: "a.b_1" is taken, while "a/b", "a..b" and "-x" are not. Bytes above
// 0x7f match none of the ranges, which refuses non-ASCII text.
Result<std::string> name(std::string_view what, std::string_view text) {
  auto bad = [&] { return Err("not a " + std::string(what) + ": " + std::string(text)); };
  // A leading "." would name the folder itself (".") or a hidden entry that is no id's folder.
  if (text.empty() || text.front() == '-' || text.front() == '.' || text.find("..") != std::string_view::npos)
    return bad();
  for (unsigned char c : text) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return bad();
  }
  return std::string(text);
}

// Looser than name: ".git" and "my file" pass here, since it only has to be one path component. A
// NUL is refused because C calls would end the path there.
Result<std::string> part(std::string_view what, std::string_view text) {
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string_view::npos ||
      text.find('\0') != std::string_view::npos)
    return Err("not a " + std::string(what) + ": " + std::string(text));
  return std::string(text);
}

Result<Ok> env_name(std::string_view text) {
  auto bad = [&] { return Err("not an environment variable name: " + std::string(text)); };
  if (text.empty()) return bad();
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!(letter || (i > 0 && digit))) return bad();
  }
  return Ok{};
}

// Makes a single level only, so a missing parent is an error and is not created. An entry that
// already exists under that name counts as success, which lets repeated calls through.
Result<fs::path> make_inside(const fs::path& parent, std::string_view name) {
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Err(sys_error(parent, errno));
  // Relative to the folder as opened: one removed meanwhile takes no new entries.
  int made = ::mkdirat(fd, std::string(name).c_str(), 0777);
  int err = errno;
  ::close(fd);
  if (made != 0 && err != EEXIST) return Err(sys_error(parent / name, err));
  return parent / name;
}

Result<fs::path> event_log(std::string_view project, std::string_view log) {
  auto p = name("project id", project);
  if (!p) return Err(p.error());
  auto r = root();
  if (!r) return r;
  // Only "events" is made here; for a project whose folder is gone this fails instead of bringing
  // the folder back.
  auto dir = make_inside(*r / "projects" / std::string(project), "events");
  if (!dir) return dir;
  auto l = name("log name", log);
  if (!l) return Err(l.error());
  return *dir / (std::string(log) + ".jsonl");
}

// Does not tell whether the card's folder exists. Its id checks matter to work_size and
// remove_work, which call it before handing the bare ids to open_work.
Result<fs::path> work_dir(std::string_view project, std::string_view card) {
  auto r = root();
  if (!r) return r;
  auto p = name("project id", project);
  if (!p) return Err(p.error());
  auto c = name("card id", card);
  if (!c) return Err(c.error());
  return *r / "projects" / std::string(project) / "work" / std::string(card);
}

// A folder with content is removed only with recursive; without it unlinkat fails. A link is
// removed itself and its target left alone. A relative name is taken from dir, while an absolute
// one ignores dir.
Result<Ok> remove_at(int dir, const std::string& name, bool recursive, const fs::path& shown) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err(sys_error(shown, errno));
  if (S_ISDIR(st.st_mode)) {
    if (recursive) {
      Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.fd < 0) return Err(sys_error(shown, errno));
      if (auto r = remove_content(sub.fd, shown); !r) return r;
    }
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return Err(sys_error(shown, errno));
    return Ok{};
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0) return Err(sys_error(shown, errno));
  return Ok{};
}

// AT_FDCWD makes a relative path start at the working directory. Only the last component is kept
// from being followed; links among its parent folders still are.
Result<Ok> remove(const fs::path& path, bool recursive) { return remove_at(AT_FDCWD, path.string(), recursive, path); }

Result<std::uint64_t> size_of(const fs::path& path) { return size_at(AT_FDCWD, path.c_str(), path); }

// Opens only the work folder and leaves the card to size_at, which does not follow it when it is a
// link. A card without a folder gives an error, not 0.
Result<std::uint64_t> work_size(std::string_view project, std::string_view card) {
  auto dir = work_dir(project, card);
  if (!dir) return Err(dir.error());
  auto r = root();
  if (!r) return Err(r.error());
  OpenWork open;
  if (auto ok = open_work(*r, project, card, open, false); !ok) return Err(ok.error());
  return size_at(open.work.fd, std::string(card).c_str(), *dir);
}

// Removes the card's folder after emptying it or, when only is given, after removing just the
// listed entries in their order. A listed folder must be empty by its turn, so its content has to
// come earlier in the list. The closing removal takes an empty folder only, so an unlisted
// leftover makes the call fail with the folder still there. What was removed before a failure
// stays removed.
Result<Ok> remove_work(std::string_view project, std::string_view card,
                       const std::optional<std::vector<std::string>>& only) {
  auto work = work_dir(project, card);
  if (!work) return Err(work.error());
  auto r = root();
  if (!r) return Err(r.error());
  const std::string name(card);
  OpenWork open;
  if (auto ok = open_work(*r, project, card, open); !ok) return ok;
  if (!only) {
    if (auto r = remove_content(open.card.fd, *work); !r) return r;
  }
  for (const auto& entry : only.value_or(std::vector<std::string>{})) {
    auto parts = plain_components(entry);
    if (!parts || parts->empty()) return Err(not_inside(*work, entry));
    // Walk down through real folders only, holding each open, so no link is ever followed.
    fs::path shown = *work;
    Fd dir(::dup(open.card.fd));
    if (dir.fd < 0) return Err(not_inside(*work, entry));
    // For "a/b/c" this opens a, then b, and leaves c to be removed from within b; a single name is
    // removed straight from the card's folder.
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
      int next = ::openat(dir.fd, (*parts)[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return Err(not_inside(*work, entry));
      ::close(dir.fd);
      dir.fd = next;
      shown /= (*parts)[i];
    }
    const std::string& last = parts->back();
    shown /= last;
    struct stat st;
    if (::fstatat(dir.fd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Err(sys_error(shown, errno));
    int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(dir.fd, last.c_str(), flags) != 0) return Err(sys_error(shown, errno));
  }
  if (::unlinkat(open.work.fd, name.c_str(), AT_REMOVEDIR) != 0) return Err(sys_error(*work, errno));
  return Ok{};
}

}  // namespace paths
