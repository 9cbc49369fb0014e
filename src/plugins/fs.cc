#include "plugins/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>

#include "base64.h"
#include "files.h"
#include "paths.h"
#include "plugins/permissions.h"
#include "plugins/resources.h"
#include "plugins/watch.h"
#include "utf8.h"

namespace plugins::fs {
namespace stdfs = std::filesystem;
using commands::Args;
using commands::json;
using commands::Reply;
using commands::Runs;

namespace {

Err sys(const stdfs::path& path, int err = errno) { return Err(paths::sys_error(path, err)); }

// An on/off option of the `options` object. A value that is not a boolean fails the call's
// arguments rather than throwing out of the handler.
bool option(Args& a, const json& o, const char* key, bool missing) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return missing;
  if (it->is_boolean()) return it->get<bool>();
  a.fail("options", std::string("`") + key + "`: " + commands::invalid_type(*it, "a boolean"));
  return missing;
}

// Reads the path argument `key`, walks it and checks where it leads against the caller's file
// scopes. The operation then acts on the walked descriptors, never on the name again.
std::optional<scope::Walked> scoped(Args& a, std::string_view key, bool follow_last, std::string* refusal) {
  std::string text = a.text(key);
  if (!a) return std::nullopt;
  auto allowed = permissions::authority().check(permissions::Caller{a.window(), true}, a.command());
  if (!allowed || !stdfs::path(text).is_absolute()) {
    *refusal = scope::kForbiddenPath + text;
    return std::nullopt;
  }
  auto walked = scope::walk(text, follow_last);
  if (!walked) {
    *refusal = walked.error();
    return std::nullopt;
  }
  if (!scope::allows_real(allowed->list(), walked->real, true)) {
    *refusal = scope::kForbiddenPath + text;
    return std::nullopt;
  }
  return std::move(*walked);
}

// As `scoped`, for a file only read (`write` false: a file the person chose in the open dialog passes
// as well) or written whole (`write` true: the file the person named in the save dialog passes).
std::optional<scope::Walked> scoped_chosen(Args& a, std::string_view key, bool write, std::string* refusal) {
  std::string text = a.text(key);
  if (!a) return std::nullopt;
  auto allowed = permissions::authority().check(permissions::Caller{a.window(), true}, a.command());
  if (!allowed || !stdfs::path(text).is_absolute()) {
    *refusal = scope::kForbiddenPath + text;
    return std::nullopt;
  }
  auto walked = scope::walk(text, true);
  if (!walked) {
    *refusal = walked.error();
    return std::nullopt;
  }
  const auto& authority = permissions::authority();
  bool chosen = write ? authority.may_write(walked->real) : authority.may_read(walked->real);
  if (!scope::allows_real(allowed->list(), walked->real, true) && !chosen) {
    *refusal = scope::kForbiddenPath + text;
    return std::nullopt;
  }
  return std::move(*walked);
}

// The final entry's name for the *at calls ("." for "/" itself).
const char* entry(const scope::Walked& w) { return w.name.empty() ? "." : w.name.c_str(); }

// A folder anyone may write: what the app makes there is private to the user.
bool shared(int dir) {
  struct stat st;
  return ::fstat(dir, &st) == 0 && (st.st_mode & S_IWOTH);
}

// Opens the walked entry; a link put there after the walk is refused, not followed.
Result<scope::Fd> open_at(const scope::Walked& w, const stdfs::path& shown, int flags, mode_t mode = 0666) {
  if (!w.missing.empty()) return sys(shown, ENOENT);
  scope::Fd fd(::openat(w.dir.get(), entry(w), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return sys(shown, errno);
  return fd;
}

// The "mode" option: permission bits, or nothing.
std::optional<mode_t> mode_of(const json& options) {
  auto m = options.find("mode");
  if (m == options.end() || !m->is_number_integer() || m->get<std::int64_t>() < 0) return std::nullopt;
  return mode_t(m->get<std::int64_t>() & 07777);
}

struct WriteOptions {
  bool append = false;
  bool create = true;
  bool create_new = false;
  bool atomic = false;
  std::optional<mode_t> mode;
};

WriteOptions write_options(Args& a) {
  WriteOptions w;
  auto o = a.opt_object("options");
  if (!o) return w;
  w.append = option(a, *o, "append", false);
  w.create = option(a, *o, "create", true);
  w.create_new = option(a, *o, "createNew", false);
  w.atomic = option(a, *o, "atomic", false);
  w.mode = mode_of(*o);
  return w;
}

// `lines`: the data is text, and an append first ends a torn last line; bytes are appended exactly as given.
Reply write_whole(const scope::Walked& at, const stdfs::path& path, std::string_view data, const WriteOptions& w,
                  bool lines) {
  // Appends read the last byte (to end a torn line) and never wait on a FIFO put in a log's place.
  int flags = w.append ? O_RDWR | O_APPEND | O_NONBLOCK : O_WRONLY | O_TRUNC;
  if (w.create || w.create_new) flags |= O_CREAT;
  if (w.create_new) flags |= O_EXCL;
  auto fd = open_at(at, path, flags, w.mode.value_or(0666));
  if (!fd) return Err(fd.error());
  // A mode asked for holds even when the file was already there (secrets are written 0600).
  if (w.mode && fchmod(fd->get(), *w.mode) != 0) return sys(path);
  if (w.append && lines) {
    // The page appends event lines beside the MCP servers and the hook script: the same turns and
    // the same mend of a torn last line as theirs.
    if (auto appended = files::append_lines(fd->get(), path, data); !appended) return Err(appended.error());
  } else if (!files::write_all(fd->get(), data)) {
    return sys(path);
  }
  // A whole file is on the disk before anyone renames it over another (a power cut must not leave
  // an empty board); appended lines need not wait for the disk.
  if (!w.append && ::fsync(fd->get()) != 0) return sys(path);
  if (::close(fd->release()) != 0) return sys(path);
  return json();
}

// "<name>.<8 hex>.tmp", the name the start-up sweep removes when a crash cut a write short.
std::string temp_name(const std::string& name) {
  static std::atomic<std::uint32_t> serial{0};
  std::random_device seed;
  std::uint32_t n = seed() ^ (serial++ * 0x9E3779B9u);
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", n);
  return name + "." + hex + ".tmp";
}

// The file replaced whole or not at all: a temporary file in the same folder, on the disk before it
// is renamed over the entry, and the folder on the disk after. Everything acts on the walked folder's
// descriptor, so a link swapped in for the folder after the check is never followed.
Reply write_atomic(scope::Walked& at, const stdfs::path& path, std::string_view data, const WriteOptions& w) {
  if (!at.missing.empty()) return sys(path, ENOENT);
  if (at.exists() && w.create_new) return sys(path, EEXIST);
  if (!at.exists() && !w.create && !w.create_new) return sys(path, ENOENT);
  if (at.name.empty()) return sys(path, EISDIR);
  std::optional<mode_t> mode = w.mode;
  if (at.exists()) {
    struct stat st;
    if (::fstat(at.self.get(), &st) != 0) return sys(path);
    if (S_ISDIR(st.st_mode)) return sys(path, EISDIR);
    // The replacement keeps the permissions of the file it replaces.
    if (!mode) mode = mode_t(st.st_mode & 07777);
  }
  const std::string temp = temp_name(at.name);
  scope::Fd fd(
      ::openat(at.dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.value_or(0666)));
  if (fd.get() < 0) return sys(path);
  auto fail = [&](int err) -> Reply {
    ::unlinkat(at.dir.get(), temp.c_str(), 0);
    return sys(path, err);
  };
  if (mode && ::fchmod(fd.get(), *mode) != 0) return fail(errno);
  if (!files::write_all(fd.get(), data) || ::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::renameat(at.dir.get(), temp.c_str(), at.dir.get(), at.name.c_str()) != 0) return fail(errno);
  // The rename itself survives a power cut only once the folder is on the disk.
  scope::Fd folder(::openat(at.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 || ::fsync(folder.get()) != 0) return sys(path);
  // The replaced file goes when its last descriptor does, and freeing a board's blocks takes a millisecond or
  // more: the caller need not wait for that.
  if (at.exists()) commands::after_answer([fd = at.self.release()] { ::close(fd); });
  return json();
}

// Renames onto a name nothing holds, in one step: a file that took the name meanwhile is never replaced (EEXIST).
// Where the file system cannot, a hard link claims the name just as surely and the old name goes after it.
Reply rename_new(const scope::Walked& from, const scope::Walked& to, const stdfs::path& shown) {
  if (::renameat2(from.dir.get(), entry(from), to.dir.get(), entry(to), RENAME_NOREPLACE) == 0) return json();
  if (errno != EINVAL && errno != ENOSYS) return sys(shown);
  if (::linkat(from.dir.get(), entry(from), to.dir.get(), entry(to), 0) != 0) return sys(shown);
  if (::unlinkat(from.dir.get(), entry(from), 0) != 0) return sys(shown);
  return json();
}

Result<std::string> read_whole(const scope::Walked& at, const stdfs::path& path) {
  // Opened without waiting: a FIFO put in a project folder would hold this worker for good.
  auto fd = open_at(at, path, O_RDONLY | O_NONBLOCK);
  if (!fd) return Err(fd.error());
  // The page reads card logs whole, so no cap: only the kind of file is checked.
  return files::read_fd(fd->get(), path, files::kNoLimit);
}

// A count of bytes: a whole number, zero or more.
std::uint64_t count(Args& a, std::string_view key) {
  json v = a.value(key);
  if (!a) return 0;
  if (!v.is_number_unsigned()) a.fail(key, commands::invalid_type(v, "a whole number, zero or more"));
  return a ? v.get<std::uint64_t>() : 0;
}

// What tells one version of a file from the next: a write, a truncation or a rename over it changes one of these.
std::string version_of(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

// Up to `length` bytes from `offset` (none past the end), the file's size and its version, the stat taken after the
// read: a piece read while the file changed carries the changed version.
Reply read_range(const scope::Walked& at, const stdfs::path& path, std::uint64_t offset, std::uint64_t length) {
  auto fd = open_at(at, path, O_RDONLY | O_NONBLOCK);
  if (!fd) return Err(fd.error());
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return sys(path);
  if (S_ISDIR(st.st_mode)) return sys(path, EISDIR);
  if (!S_ISREG(st.st_mode)) return Err(path.string() + ": not a regular file");
  const std::uint64_t size = std::uint64_t(st.st_size);
  std::string bytes(offset < size ? std::size_t(std::min(length, size - offset)) : 0, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(fd->get(), bytes.data() + got, bytes.size() - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sys(path);
    if (n == 0) break;
    got += std::size_t(n);
  }
  bytes.resize(got);
  if (::fstat(fd->get(), &st) != 0) return sys(path);
  return json{{"data", base64::encode(bytes)}, {"size", std::uint64_t(st.st_size)}, {"version", version_of(st)}};
}

// An open file handle of a page.
struct File : resources::Resource {
  explicit File(int f) : fd(f) {}
  ~File() override { close(); }
  void close() override {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd;
};

double millis(const struct timespec& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_nsec / 1000000); }

// Makes the missing folders of `w` and its final entry, each private when it lands in a shared folder.
// `below`: how many of the path's last folders may be made; any more missing and nothing is made.
Reply make_folders(const scope::Walked& w, const stdfs::path& path, mode_t mode, bool recursive,
                   std::optional<std::size_t> below = std::nullopt) {
  if (w.exists()) {
    struct stat st;
    if (!recursive || ::fstat(w.self.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return sys(path, EEXIST);
    return json();
  }
  if (!recursive && !w.missing.empty()) return sys(path, ENOENT);
  std::vector<std::string> todo = w.missing;
  todo.push_back(w.name);
  if (below && todo.size() > *below) return sys(path, ENOENT);
  scope::Fd dir(::dup(w.dir.get()));
  const uid_t me = ::geteuid();
  for (const auto& name : todo) {
    bool in_shared = shared(dir.get());
    if (::mkdirat(dir.get(), name.c_str(), in_shared ? 0700 : mode) != 0 && (errno != EEXIST || !recursive))
      return sys(path);
    scope::Fd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return sys(path);
    struct stat st;
    if (in_shared && (::fstat(next.get(), &st) != 0 || st.st_uid != me))
      return Err(scope::kForbiddenPath + path.string());
    dir = std::move(next);
  }
  return json();
}

}  // namespace

// File operations neither read PATH nor start children, so none waits for the login shell's PATH.
void register_ops(commands::Table& t) {
  t.add(
      "plugin:fs|exists", Runs::worker,
      [](Args& a) -> Reply {
        std::string refusal;
        auto w = scoped(a, "path", true, &refusal);
        if (!w) return a ? Err(refusal) : a.error();
        return json(w->exists());
      },
      commands::Env::any);

  t.add(
      "plugin:fs|mkdir", Runs::worker,
      [](Args& a) -> Reply {
        std::string refusal;
        auto o = a.opt_object("options");
        bool recursive = o && option(a, *o, "recursive", false);
        auto w = scoped(a, "path", recursive, &refusal);
        if (!w) return a ? Err(refusal) : a.error();
        mode_t mode = o ? mode_of(*o).value_or(0777) : 0777;
        // `within`: a folder that must be there already (the path itself, or one above it). A late make of
        // a folder inside a project being deleted then fails instead of bringing the project's folder back.
        std::optional<std::size_t> below;
        if (o && o->contains("within") && !(*o)["within"].is_null()) {
          const json& within = (*o)["within"];
          if (!within.is_string()) {
            a.fail("options", "`within`: " + commands::invalid_type(within, "a string"));
            return a.error();
          }
          const std::string base = within.get<std::string>();
          auto rel =
              stdfs::path(a.text("path")).lexically_normal().lexically_relative(stdfs::path(base).lexically_normal());
          if (rel.empty() || *rel.begin() == "..") return Err(a.text("path") + " is not inside " + base);
          below = rel == "." ? 0 : static_cast<std::size_t>(std::distance(rel.begin(), rel.end()));
        }
        return make_folders(*w, a.text("path"), mode, recursive, below);
      },
      commands::Env::any);

  t.add(
      "plugin:fs|open", Runs::worker,
      [](Args& a) -> Reply {
        std::string refusal;
        auto w = scoped(a, "path", true, &refusal);
        auto o = a.opt_object("options").value_or(json::object());
        if (!w) return a ? Err(refusal) : a.error();
        bool read = option(a, o, "read", false), write = option(a, o, "write", false),
             append = option(a, o, "append", false);
        bool create = option(a, o, "create", false), create_new = option(a, o, "createNew", false);
        if (!read && !write && !append) read = true;
        int flags = (write || append) ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
        if (append) flags |= O_APPEND;
        if (option(a, o, "truncate", false)) flags |= O_TRUNC;
        if (create || create_new) flags |= O_CREAT;
        if (create_new) flags |= O_EXCL;
        if (!a) return a.error();
        auto fd = open_at(*w, a.text("path"), flags, mode_of(o).value_or(0666));
        if (!fd) return Err(fd.error());
        return json(resources::add(a.window(), std::make_shared<File>(fd->release())));
      },
      commands::Env::any);

  t.add(
      "plugin:fs|write", Runs::worker,
      [](Args& a) -> Reply {
        auto rid = a.tab("rid");
        auto data = a.text("data");
        if (!a) return a.error();
        auto bytes = base64::decode(data);
        if (!bytes) return Err("data is not Base64");
        auto file = std::dynamic_pointer_cast<File>(resources::get(a.window(), rid));
        if (!file) return Err("no open file " + std::to_string(rid));
        if (!files::write_all(file->fd, *bytes)) return Err(paths::sys_error("file " + std::to_string(rid), errno));
        return json(bytes->size());
      },
      commands::Env::any);

  t.add(
      "plugin:fs|read_dir", Runs::worker,
      [](Args& a) -> Reply {
        std::string refusal;
        auto w = scoped(a, "path", true, &refusal);
        if (!w) return a ? Err(refusal) : a.error();
        const stdfs::path path = a.text("path");
        auto fd = open_at(*w, path, O_RDONLY | O_DIRECTORY);
        if (!fd) return Err(fd.error());
        DIR* d = ::fdopendir(fd->get());
        if (!d) return sys(path);
        const int dir = fd->release();
        json out = json::array();
        errno = 0;
        while (dirent* ent = ::readdir(d)) {
          std::string_view n = ent->d_name;
          if (n == "." || n == "..") continue;
          struct stat st;
          bool known = ::fstatat(dir, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
          bool link = known && S_ISLNK(st.st_mode);
          out.push_back({{"name", utf8::lossy(std::string(n))},
                         {"isDirectory", known && S_ISDIR(st.st_mode)},
                         {"isFile", known && S_ISREG(st.st_mode)},
                         {"isSymlink", link}});
          errno = 0;
        }
        int e = errno;
        ::closedir(d);
        if (e) return sys(path, e);
        return out;
      },
      commands::Env::any);

  t.add(
      "plugin:fs|read_file", Runs::worker,
      [](Args& a) -> Reply {
        std::string refusal;
        auto w = scoped(a, "path", true, &refusal);
        if (!w) return a ? Err(refusal) : a.error();
        auto bytes = read_whole(*w, a.text("path"));
        if (!bytes) return Err(bytes.error());
        return json(base64::encode(*bytes));
      },
      commands::Env::any);

  // A piece of a file, so that a page reads a file of megabytes without one answer of megabytes.
  t.add(
      "plugin:fs|read_range", Runs::worker,
      [](Args& a) -> Reply {
        std::string refusal;
        auto w = scoped(a, "path", true, &refusal);
        if (!w) return a ? Err(refusal) : a.error();
        std::uint64_t offset = count(a, "offset"), length = count(a, "length");
        if (!a) return a.error();
        return read_range(*w, a.text("path"), offset, length);
      },
      commands::Env::any);

  t.add(
      "plugin:fs|read_text_file", Runs::worker,
      [](Args& a) -> Reply {
        std::string refusal;
        auto w = scoped(a, "path", true, &refusal);
        if (!w) return a ? Err(refusal) : a.error();
        auto bytes = read_whole(*w, a.text("path"));
        if (!bytes) return Err(bytes.error());
        return json(utf8::lossy(*bytes));
      },
      commands::Env::any);

  t.add(
      "plugin:fs|write_file", Runs::worker,
      [](Args& a) -> Reply {
        std::string refusal;
        auto w = scoped(a, "path", true, &refusal);
        auto data = a.text("data");
        auto options = write_options(a);
        if (!w) return a ? Err(refusal) : a.error();
        if (!a) return a.error();
        auto bytes = base64::decode(data);
        if (!bytes) return Err("data is not Base64");
        return write_whole(*w, a.text("path"), *bytes, options, false);
      },
      commands::Env::any);

  t.add(
      "plugin:fs|write_text_file", Runs::worker,
      [](Args& a) -> Reply {
        std::string refusal;
        auto w = scoped_chosen(a, "path", true, &refusal);
        auto data = a.content("data");
        auto options = write_options(a);
        if (!w) return a ? Err(refusal) : a.error();
        if (!a) return a.error();
        if (options.atomic && !options.append) return write_atomic(*w, a.text("path"), data, options);
        return write_whole(*w, a.text("path"), data, options, true);
      },
      commands::Env::any);

  t.add(
      "plugin:fs|copy_file", Runs::worker,
      [](Args& a) -> Reply {
        std::string refusal;
        auto from = scoped_chosen(a, "fromPath", false, &refusal);
        if (!from) return a ? Err(refusal) : a.error();
        auto to = scoped(a, "toPath", true, &refusal);
        if (!to) return a ? Err(refusal) : a.error();
        const stdfs::path from_path = a.text("fromPath"), to_path = a.text("toPath");
        auto in = open_at(*from, from_path, O_RDONLY | O_NONBLOCK);
        if (!in) return Err(in.error());
        struct stat st, there;
        if (::fstat(in->get(), &st) != 0) return sys(from_path);
        if (!S_ISREG(st.st_mode)) return sys(from_path, EINVAL);
        if (to->exists() && ::fstat(to->self.get(), &there) == 0 && there.st_dev == st.st_dev &&
            there.st_ino == st.st_ino)
          return sys(from_path, EEXIST);
        auto out = open_at(*to, to_path, O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 07777);
        if (!out) return Err(out.error());
        if (::fchmod(out->get(), st.st_mode & 07777) != 0) return sys(to_path);
        auto bytes = files::read_fd(in->get(), from_path, files::kNoLimit);
        if (!bytes) return Err(bytes.error());
        if (!files::write_all(out->get(), *bytes) || ::fsync(out->get()) != 0) return sys(to_path);
        if (::close(out->release()) != 0) return sys(to_path);
        return json();
      },
      commands::Env::any);

  t.add(
      "plugin:fs|rename", Runs::worker,
      [](Args& a) -> Reply {
        std::string refusal;
        auto from = scoped(a, "oldPath", false, &refusal);
        if (!from) return a ? Err(refusal) : a.error();
        auto to = scoped(a, "newPath", false, &refusal);
        if (!to) return a ? Err(refusal) : a.error();
        auto o = a.opt_object("options");
        const bool keep = o && option(a, *o, "noReplace", false);
        if (!a) return a.error();
        const stdfs::path from_path = a.text("oldPath");
        if (!from->exists() || !to->missing.empty()) return sys(from_path, ENOENT);
        if (keep) return rename_new(*from, *to, from_path);
        if (::renameat(from->dir.get(), entry(*from), to->dir.get(), entry(*to)) != 0) return sys(from_path);
        return json();
      },
      commands::Env::any);

  t.add(
      "plugin:fs|remove", Runs::worker,
      [](Args& a) -> Reply {
        std::string refusal;
        auto w = scoped(a, "path", false, &refusal);
        auto o = a.opt_object("options");
        if (!w) return a ? Err(refusal) : a.error();
        const stdfs::path path = a.text("path");
        if (!w->exists()) return sys(path, ENOENT);
        // Links inside a removed folder are unlinked, never followed.
        bool recursive = o && option(a, *o, "recursive", false);
        if (!a) return a.error();
        auto done = paths::remove_at(w->dir.get(), entry(*w), recursive, path);
        if (!done) return Err(done.error());
        return json();
      },
      commands::Env::any);

  t.add(
      "plugin:fs|stat", Runs::worker,
      [](Args& a) -> Reply {
        std::string refusal;
        auto w = scoped(a, "path", true, &refusal);
        if (!w) return a ? Err(refusal) : a.error();
        struct stat st;
        if (!w->exists()) return sys(a.text("path"), ENOENT);
        if (::fstat(w->self.get(), &st) != 0) return sys(a.text("path"));
        return json{{"isFile", S_ISREG(st.st_mode)},
                    {"isDirectory", S_ISDIR(st.st_mode)},
                    {"isSymlink", w->link},
                    {"size", std::uint64_t(st.st_size)},
                    {"mtime", millis(st.st_mtim)},
                    {"atime", millis(st.st_atim)},
                    {"readonly", (st.st_mode & 0222) == 0},
                    {"mode", unsigned(st.st_mode & 07777)}};
      },
      commands::Env::any);

  t.add(
      "plugin:fs|watch", Runs::worker,
      [](Args& a) -> Reply {
        auto list = a.list("paths");
        auto o = a.opt_object("options").value_or(json::object());
        auto channel = a.channel("onEvent");
        if (!a) return a.error();
        auto allowed = permissions::authority().check(permissions::Caller{a.window(), true}, a.command());
        std::vector<stdfs::path> paths;
        for (const auto& p : list) {
          if (!allowed || !scope::allows_path(allowed->list(), p, true)) return Err(scope::kForbiddenPath + p);
          paths.emplace_back(p);
        }
        double delay = o.contains("delayMs") && o["delayMs"].is_number() ? o["delayMs"].get<double>() : 0;
        if (delay < 0) delay = 0;
        bool recursive = option(a, o, "recursive", false);
        if (!a) return a.error();
        auto w = watch::start(
            paths, recursive, std::chrono::milliseconds(std::int64_t(delay)),
            [channel](std::vector<std::string> changed) {
              events::send(channel, json{{"paths", std::move(changed)}});
            },
            o.contains("leading") && o["leading"].is_boolean() && o["leading"].get<bool>());
        if (!w) return Err(w.error());
        return json(resources::add(a.window(), *w));
      },
      commands::Env::any);

  t.add(
      "plugin:resources|close", Runs::worker,
      [](Args& a) -> Reply {
        auto rid = a.tab("rid");
        if (!a) return a.error();
        // Closing what is already gone is not an error: a page may close a watch its reload dropped.
        resources::close(a.window(), rid);
        return json();
      },
      commands::Env::any);
}

}  // namespace plugins::fs
