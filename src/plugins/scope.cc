#include "plugins/scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <deque>

#include "environment.h"
#include "paths.h"
#include "plugins/glob.h"

namespace scope {
namespace stdfs = std::filesystem;

namespace {

// Longest run of symbolic links followed before the rest is taken as written (the OS gives up too).
constexpr int kMaxLinks = 40;

// The non-empty names between slashes.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::string join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

std::string parent_of(const std::string& dir) {
  auto slash = dir.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

std::string variable(const std::string& name, bool* ok) {
  *ok = true;
  if (name == "$HOME") {
    auto h = paths::home();
    if (h) return h->string();
  } else if (name == "$TEMP") {
    std::error_code ec;
    // The temporary folder comes from the environment, which may still be being set.
    std::unique_lock env(environment::lock());
    auto t = stdfs::temp_directory_path(ec);
    env.unlock();
    if (!ec) return t.string();
  } else if (name == "$STATE_ROOT") {
    auto r = paths::root();
    if (r) return r->string();
  }
  *ok = false;
  return {};
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

struct Part {
  std::string name;
  bool given = false;  // from the path itself, not from a link's target
};

void push_parts(std::deque<Part>& todo, const std::string& path, bool given) {
  std::vector<std::string> parts = components(path);
  std::deque<Part> front;
  for (auto& p : parts) front.push_back({std::move(p), given});
  todo.insert(todo.begin(), front.begin(), front.end());
}

// A folder anyone may write (/tmp): an entry there may have been planted by someone else.
bool shared(const struct stat& dir) { return (dir.st_mode & S_IWOTH) != 0; }

}  // namespace

Result<Walked> walk(const stdfs::path& path, bool follow_last) {
  const std::string shown = path.string();
  if (!path.is_absolute()) return Err(kForbiddenPath + shown);
  auto failed = [&](int err) { return Err(paths::sys_error(path, err)); };
  std::vector<Fd> levels;  // "/" and each existing folder below it on the way
  std::vector<std::string> names;
  levels.emplace_back(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (levels.back().get() < 0) return failed(errno);
  std::deque<Part> todo;
  push_parts(todo, shown, true);
  std::vector<std::string> rest;  // below the deepest existing folder, taken as written
  Walked out;
  int links = 0;
  const uid_t me = ::geteuid();
  while (!todo.empty()) {
    Part c = std::move(todo.front());
    todo.pop_front();
    bool last = c.given && todo.empty();
    if (c.name == ".") continue;
    if (c.name == "..") {
      if (!rest.empty()) {
        rest.pop_back();
      } else if (!names.empty()) {
        names.pop_back();
        levels.pop_back();
      }
      continue;
    }
    if (!rest.empty()) {
      rest.push_back(std::move(c.name));
      continue;
    }
    Fd fd(::openat(levels.back().get(), c.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno != ENOENT && errno != ENOTDIR) return failed(errno);
      rest.push_back(std::move(c.name));
      continue;
    }
    struct stat st, parent;
    if (::fstat(fd.get(), &st) != 0 || ::fstat(levels.back().get(), &parent) != 0) return failed(errno);
    bool is_link = S_ISLNK(st.st_mode);
    if (shared(parent) && (is_link || st.st_uid != me)) return Err(kForbiddenPath + shown);
    if (is_link && (follow_last || !last)) {
      if (last) out.link = true;
      if (++links > kMaxLinks) return failed(ELOOP);
      std::string target(4096, '\0');
      ssize_t n = ::readlinkat(fd.get(), "", target.data(), target.size());
      if (n < 0) return failed(errno);
      target.resize(std::size_t(n));
      if (!target.empty() && target[0] == '/') {
        levels.resize(1);
        names.clear();
      }
      push_parts(todo, target, false);
      continue;
    }
    if (last && is_link) out.link = true;
    names.push_back(std::move(c.name));
    levels.push_back(std::move(fd));
  }
  std::string real = "/";
  for (const auto& n : names) real = join(real, n);
  if (rest.empty()) {
    if (names.empty()) {
      out.self = Fd(::dup(levels[0].get()));
      out.dir = std::move(levels[0]);
    } else {
      out.name = names.back();
      out.self = std::move(levels.back());
      out.dir = std::move(levels[levels.size() - 2]);
    }
  } else {
    for (const auto& n : rest) real = join(real, n);
    out.name = rest.back();
    rest.pop_back();
    out.missing = std::move(rest);
    out.dir = std::move(levels.back());
  }
  out.real = std::move(real);
  return out;
}

stdfs::path resolve(const stdfs::path& path) {
  if (!path.is_absolute()) return path.lexically_normal();
  auto w = walk(path, true);
  if (!w) return path.lexically_normal();
  return w->real;
}

namespace {

// Whether a link found at `parent` may be followed when a pattern's base is made canonical: it and
// every folder from `prefix` down to it belong to the user or root and no one else may write them.
bool trusted_link(const std::string& parent, const std::string& link, const std::string& prefix) {
  const uid_t me = ::geteuid();
  struct stat st;
  if (::lstat(link.c_str(), &st) != 0 || (st.st_uid != me && st.st_uid != 0)) return false;
  bool inside = parent == prefix || (parent.size() > prefix.size() && parent.compare(0, prefix.size(), prefix) == 0 &&
                                     (prefix == "/" || parent[prefix.size()] == '/'));
  std::string dir = parent;
  for (;;) {
    if (::stat(dir.c_str(), &st) != 0) return false;
    if ((st.st_uid != me && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH))) return false;
    if ((inside && dir == prefix) || dir == "/") return true;
    dir = parent_of(dir);
  }
}

// `base` (canonical) joined with the literal `parts`, links among them followed only when trusted;
// at the first link that is not, that part and the rest stay as written.
std::string canonical_below(const std::string& base, const std::vector<std::string>& parts) {
  std::string real = base;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::string& c = parts[k];
    if (c == ".") continue;
    if (c == "..") {
      real = parent_of(real);
      continue;
    }
    std::string next = join(real, c);
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      real = std::move(next);
      continue;
    }
    if (!trusted_link(real, next, base)) {
      for (std::size_t j = k; j < parts.size(); ++j) real = join(real, parts[j]);
      return real;
    }
    real = resolve(next).string();
  }
  return real;
}

}  // namespace

std::string expand(const std::string& pattern) {
  std::string p = pattern;
  std::string base = "/";
  if (!p.empty() && p[0] == '$') {
    std::size_t end = p.find('/');
    bool ok = false;
    std::string value = variable(p.substr(0, end), &ok);
    if (!ok || value.empty() || value[0] != '/') return {};
    base = resolve(value).string();
    p = end == std::string::npos ? "" : p.substr(end);
  } else if (p.empty() || p[0] != '/') {
    return p;
  }
  // The folders before the first wildcard are real folders of this machine: make them canonical.
  std::vector<std::string> parts = components(p);
  std::vector<std::string> plain;
  std::size_t k = 0;
  for (; k < parts.size(); ++k) {
    std::string text;
    if (!glob::literal(parts[k], &text)) break;
    plain.push_back(std::move(text));
  }
  std::string out = glob::escape(canonical_below(base, plain));
  for (; k < parts.size(); ++k) out = join(out, parts[k]);
  return out;
}

namespace {

// A deny entry of any scope wins over every allow entry.
template <class Hit>
bool decide(const std::vector<const Scope*>& scopes, const Hit& hit) {
  for (const Scope* s : scopes)
    if (hit(s->deny)) return false;
  for (const Scope* s : scopes)
    if (hit(s->allow)) return true;
  return false;
}

}  // namespace

bool allows_path(const std::vector<const Scope*>& scopes, const stdfs::path& path, bool dot_names) {
  if (!path.is_absolute()) return false;
  auto w = walk(path, true);
  return w && allows_real(scopes, w->real, dot_names);
}

bool allows_real(const std::vector<const Scope*>& scopes, const std::string& text, bool dot_names) {
  glob::Options options;
  options.dot_names = dot_names;
  auto hit = [&](const std::vector<Entry>& list) {
    for (const auto& e : list) {
      if (e.kind != Entry::path) continue;
      std::string pattern = expand(e.pattern);
      if (!pattern.empty() && glob::match(pattern, text, options)) return true;
    }
    return false;
  };
  return decide(scopes, hit);
}

bool allows_url(const std::vector<const Scope*>& scopes, std::string_view url) {
  glob::Options options;
  options.url = true;
  options.fold_case = false;
  auto hit = [&](const std::vector<Entry>& list) {
    for (const auto& e : list)
      if (e.kind == Entry::url && glob::match(e.pattern, url, options)) return true;
    return false;
  };
  return decide(scopes, hit);
}

}  // namespace scope
