#include "plugins/scope.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>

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

void push_components(std::deque<std::string>& todo, const std::string& path, bool front) {
  std::vector<std::string> parts = components(path);
  if (front)
    todo.insert(todo.begin(), parts.begin(), parts.end());
  else
    todo.insert(todo.end(), parts.begin(), parts.end());
}

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string parent(const std::string& dir) {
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
    auto t = stdfs::temp_directory_path(ec);
    if (!ec) return t.string();
  } else if (name == "$STATE_ROOT") {
    auto r = paths::root();
    if (r) return r->string();
  }
  *ok = false;
  return {};
}

}  // namespace

stdfs::path resolve(const stdfs::path& path) {
  if (!path.is_absolute()) return path.lexically_normal();
  std::deque<std::string> todo;
  push_components(todo, path.string(), false);
  std::string real = "/";
  // Components below the deepest existing folder, taken as written.
  std::vector<std::string> rest;
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      if (!rest.empty())
        rest.pop_back();
      else
        real = parent(real);
      continue;
    }
    if (!rest.empty()) {
      rest.push_back(std::move(c));
      continue;
    }
    std::string next = join(real, c);
    struct stat st;
    if (lstat(next.c_str(), &st) != 0) {
      rest.push_back(std::move(c));
      continue;
    }
    if (S_ISLNK(st.st_mode) && links < kMaxLinks) {
      ++links;
      std::string target(4096, '\0');
      ssize_t n = readlink(next.c_str(), target.data(), target.size());
      if (n < 0) {
        rest.push_back(std::move(c));
        continue;
      }
      target.resize(std::size_t(n));
      if (!target.empty() && target[0] == '/') real = "/";
      push_components(todo, target, true);
      continue;
    }
    real = std::move(next);
  }
  std::string out = real;
  for (auto& c : rest) out = join(out, c);
  return out;
}

std::string expand(const std::string& pattern) {
  std::string p = pattern;
  if (!p.empty() && p[0] == '$') {
    std::size_t end = p.find('/');
    bool ok = false;
    std::string value = variable(p.substr(0, end), &ok);
    if (!ok) return {};
    p = glob::escape(value) + (end == std::string::npos ? "" : p.substr(end));
  }
  if (p.empty() || p[0] != '/') return p;
  // The folders before the first wildcard are real folders of this machine: make them canonical.
  std::vector<std::string> parts = components(p);
  std::string base = "/";
  std::size_t k = 0;
  for (; k < parts.size(); ++k) {
    std::string plain;
    if (!glob::literal(parts[k], &plain)) break;
    base = join(base, plain);
  }
  std::string out = glob::escape(resolve(base).string());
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
  const std::string text = resolve(path).string();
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
