#include "plugins/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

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

// Reads the path argument `key` and checks it against the caller's file scopes.
std::optional<stdfs::path> scoped_path(Args& a, std::string_view key, std::string* refusal) {
  std::string text = a.text(key);
  if (!a) return std::nullopt;
  auto allowed = permissions::authority().check(permissions::Caller{a.window(), true}, a.command());
  if (!allowed || !scope::allows_path(allowed->list(), text, true)) {
    *refusal = scope::kForbiddenPath + text;
    return std::nullopt;
  }
  return stdfs::path(text);
}

// Writes all of `data` to `fd`; with O_APPEND one write call carries it, so appended lines never interleave.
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
  std::optional<mode_t> mode;
};

WriteOptions write_options(Args& a) {
  WriteOptions w;
  auto o = a.opt_object("options");
  if (!o) return w;
  w.append = o->value("append", false);
  w.create = o->value("create", true);
  w.create_new = o->value("createNew", false);
  w.mode = mode_of(*o);
  return w;
}

Reply write_whole(const stdfs::path& path, std::string_view data, const WriteOptions& w) {
  int flags = O_WRONLY | O_CLOEXEC | (w.append ? O_APPEND : O_TRUNC);
  if (w.create || w.create_new) flags |= O_CREAT;
  if (w.create_new) flags |= O_EXCL;
  int fd = ::open(path.c_str(), flags, w.mode.value_or(0666));
  if (fd < 0) return sys(path);
  // A mode asked for holds even when the file was already there (secrets are written 0600).
  if (w.mode && fchmod(fd, *w.mode) != 0) {
    int e = errno;
    ::close(fd);
    return sys(path, e);
  }
  bool ok = write_all(fd, data);
  int e = errno;
  if (::close(fd) != 0 && ok) return sys(path);
  if (!ok) return sys(path, e);
  return json();
}

Result<std::string> read_whole(const stdfs::path& path) {
  auto text = files::read(path);
  if (!text) return Err(text.error());
  if (!*text) return sys(path, ENOENT);
  return std::move(**text);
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

}  // namespace

void register_ops(commands::Table& t) {
  t.add("plugin:fs|exists", Runs::worker, [](Args& a) -> Reply {
    std::string refusal;
    auto path = scoped_path(a, "path", &refusal);
    if (!path) return a ? Err(refusal) : a.error();
    struct stat st;
    if (::stat(path->c_str(), &st) == 0) return json(true);
    if (errno == ENOENT || errno == ENOTDIR) return json(false);
    return sys(*path);
  });

  t.add("plugin:fs|mkdir", Runs::worker, [](Args& a) -> Reply {
    std::string refusal;
    auto path = scoped_path(a, "path", &refusal);
    auto o = a.opt_object("options");
    if (!path) return a ? Err(refusal) : a.error();
    bool recursive = o && o->value("recursive", false);
    mode_t mode = o ? mode_of(*o).value_or(0777) : 0777;
    if (!recursive) {
      if (::mkdir(path->c_str(), mode) != 0) return sys(*path);
      return json();
    }
    std::error_code ec;
    stdfs::create_directories(*path, ec);
    if (ec) return sys(*path, ec.value());
    return json();
  });

  t.add("plugin:fs|open", Runs::worker, [](Args& a) -> Reply {
    std::string refusal;
    auto path = scoped_path(a, "path", &refusal);
    auto o = a.opt_object("options").value_or(json::object());
    if (!path) return a ? Err(refusal) : a.error();
    bool read = o.value("read", false), write = o.value("write", false), append = o.value("append", false);
    bool create = o.value("create", false), create_new = o.value("createNew", false);
    if (!read && !write && !append) read = true;
    int flags = O_CLOEXEC | ((write || append) ? (read ? O_RDWR : O_WRONLY) : O_RDONLY);
    if (append) flags |= O_APPEND;
    if (o.value("truncate", false)) flags |= O_TRUNC;
    if (create || create_new) flags |= O_CREAT;
    if (create_new) flags |= O_EXCL;
    mode_t mode = mode_of(o).value_or(0666);
    int fd = ::open(path->c_str(), flags, mode);
    if (fd < 0) return sys(*path);
    return json(resources::add(a.window(), std::make_shared<File>(fd)));
  });

  t.add("plugin:fs|write", Runs::worker, [](Args& a) -> Reply {
    auto rid = a.tab("rid");
    auto data = a.text("data");
    if (!a) return a.error();
    auto bytes = base64::decode(data);
    if (!bytes) return Err("data is not Base64");
    auto file = std::dynamic_pointer_cast<File>(resources::get(a.window(), rid));
    if (!file) return Err("no open file " + std::to_string(rid));
    if (!write_all(file->fd, *bytes)) return Err(paths::sys_error("file " + std::to_string(rid), errno));
    return json(bytes->size());
  });

  t.add("plugin:fs|read_dir", Runs::worker, [](Args& a) -> Reply {
    std::string refusal;
    auto path = scoped_path(a, "path", &refusal);
    if (!path) return a ? Err(refusal) : a.error();
    std::error_code ec;
    json out = json::array();
    for (auto it = stdfs::directory_iterator(*path, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
      std::error_code e2;
      bool link = it->is_symlink(e2);
      out.push_back({{"name", utf8::lossy(it->path().filename().string())},
                     {"isDirectory", !link && it->is_directory(e2)},
                     {"isFile", !link && it->is_regular_file(e2)},
                     {"isSymlink", link}});
    }
    if (ec) return sys(*path, ec.value());
    return out;
  });

  t.add("plugin:fs|read_file", Runs::worker, [](Args& a) -> Reply {
    std::string refusal;
    auto path = scoped_path(a, "path", &refusal);
    if (!path) return a ? Err(refusal) : a.error();
    auto bytes = read_whole(*path);
    if (!bytes) return Err(bytes.error());
    return json(base64::encode(*bytes));
  });

  t.add("plugin:fs|read_text_file", Runs::worker, [](Args& a) -> Reply {
    std::string refusal;
    auto path = scoped_path(a, "path", &refusal);
    if (!path) return a ? Err(refusal) : a.error();
    auto bytes = read_whole(*path);
    if (!bytes) return Err(bytes.error());
    return json(utf8::lossy(*bytes));
  });

  t.add("plugin:fs|write_file", Runs::worker, [](Args& a) -> Reply {
    std::string refusal;
    auto path = scoped_path(a, "path", &refusal);
    auto data = a.text("data");
    auto w = write_options(a);
    if (!path) return a ? Err(refusal) : a.error();
    auto bytes = base64::decode(data);
    if (!bytes) return Err("data is not Base64");
    return write_whole(*path, *bytes, w);
  });

  t.add("plugin:fs|write_text_file", Runs::worker, [](Args& a) -> Reply {
    std::string refusal;
    auto path = scoped_path(a, "path", &refusal);
    auto data = a.text("data");
    auto w = write_options(a);
    if (!path) return a ? Err(refusal) : a.error();
    return write_whole(*path, data, w);
  });

  t.add("plugin:fs|copy_file", Runs::worker, [](Args& a) -> Reply {
    std::string refusal;
    auto from = scoped_path(a, "fromPath", &refusal);
    if (!from) return a ? Err(refusal) : a.error();
    auto to = scoped_path(a, "toPath", &refusal);
    if (!to) return a ? Err(refusal) : a.error();
    std::error_code ec;
    stdfs::copy_file(*from, *to, stdfs::copy_options::overwrite_existing, ec);
    if (ec) return sys(*from, ec.value());
    return json();
  });

  t.add("plugin:fs|rename", Runs::worker, [](Args& a) -> Reply {
    std::string refusal;
    auto from = scoped_path(a, "oldPath", &refusal);
    if (!from) return a ? Err(refusal) : a.error();
    auto to = scoped_path(a, "newPath", &refusal);
    if (!to) return a ? Err(refusal) : a.error();
    if (::rename(from->c_str(), to->c_str()) != 0) return sys(*from);
    return json();
  });

  t.add("plugin:fs|remove", Runs::worker, [](Args& a) -> Reply {
    std::string refusal;
    auto path = scoped_path(a, "path", &refusal);
    auto o = a.opt_object("options");
    if (!path) return a ? Err(refusal) : a.error();
    bool recursive = o && o->value("recursive", false);
    struct stat st;
    if (::lstat(path->c_str(), &st) != 0) return sys(*path);
    std::error_code ec;
    if (S_ISDIR(st.st_mode) && recursive) {
      // remove_all unlinks symbolic links and never follows them.
      stdfs::remove_all(*path, ec);
    } else if (S_ISDIR(st.st_mode)) {
      if (::rmdir(path->c_str()) != 0) return sys(*path);
    } else if (::unlink(path->c_str()) != 0) {
      return sys(*path);
    }
    if (ec) return sys(*path, ec.value());
    return json();
  });

  t.add("plugin:fs|stat", Runs::worker, [](Args& a) -> Reply {
    std::string refusal;
    auto path = scoped_path(a, "path", &refusal);
    if (!path) return a ? Err(refusal) : a.error();
    struct stat st, lst;
    if (::stat(path->c_str(), &st) != 0) return sys(*path);
    bool link = ::lstat(path->c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    return json{{"isFile", S_ISREG(st.st_mode)},
                {"isDirectory", S_ISDIR(st.st_mode)},
                {"isSymlink", link},
                {"size", std::uint64_t(st.st_size)},
                {"mtime", millis(st.st_mtim)},
                {"atime", millis(st.st_atim)},
                {"readonly", (st.st_mode & 0222) == 0},
                {"mode", unsigned(st.st_mode & 07777)}};
  });

  t.add("plugin:fs|watch", Runs::worker, [](Args& a) -> Reply {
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
    auto w = watch::start(paths, o.value("recursive", false), std::chrono::milliseconds(std::int64_t(delay)),
                          [channel](std::vector<std::string> changed) {
                            events::send(channel, json{{"paths", std::move(changed)}});
                          });
    if (!w) return Err(w.error());
    return json(resources::add(a.window(), *w));
  });

  t.add("plugin:resources|close", Runs::worker, [](Args& a) -> Reply {
    auto rid = a.tab("rid");
    if (!a) return a.error();
    // Closing what is already gone is not an error: a page may close a watch its reload dropped.
    resources::close(a.window(), rid);
    return json();
  });
}

}  // namespace plugins::fs
