#pragma once
/// File and opener scopes: lists of path and URL patterns a path or URL must match before a plug-in acts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace scope {

/// One scope entry: a "path" pattern or a "url" pattern.
struct Entry {
  enum Kind { path, url } kind = path;
  /// The pattern; path patterns may start with `$HOME`, `$TEMP` or `$STATE_ROOT`.
  std::string pattern;
};

/// Allow and deny lists; deny wins.
struct Scope {
  std::vector<Entry> allow;
  std::vector<Entry> deny;
};

/// An open descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  ~Fd();
  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

/// A path walked from "/" one component at a time (`openat` with O_PATH|O_NOFOLLOW, links followed
/// by hand), so a file operation acts on the very place that was checked: a link swapped in after
/// the walk cannot redirect it.
struct Walked {
  Fd dir;                            ///< the folder holding the final entry (or the deepest that exists)
  Fd self;                           ///< the final entry itself, when it exists
  std::string name;                  ///< the final entry's name in `dir`; "" for "/"
  std::vector<std::string> missing;  ///< folders between `dir` and `name` that do not exist
  std::string real;                  ///< the final location, canonical as far as it exists
  bool link = false;                 ///< the path's own last component is a symbolic link
  bool exists() const { return self.get() >= 0; }
};

/// Walks an absolute path. With `follow_last` off a final link is the entry itself (as unlink and
/// rename take it). Refused, with its sentence: a relative path, more than 40 links, a link or
/// another user's entry in a folder everyone may write, and any error other than "does not exist".
Result<Walked> walk(const std::filesystem::path& path, bool follow_last);

/// What a path is checked as: `walk`'s canonical location, or the path normalised when it cannot be walked.
std::filesystem::path resolve(const std::filesystem::path& path);

/// A path pattern with its variable expanded and its literal leading folders made canonical, so a home
/// folder reached through a link still matches. The variable's folder (home, temp, state root) is made
/// canonical; below it a link is followed only when it and the folders above it (up to that folder)
/// belong to the user or root and no one else may write them, else the pattern keeps it as written.
/// Empty when a variable cannot be resolved.
std::string expand(const std::string& pattern);

/// Whether `path` is admitted by `scopes`. `dot_names` is off for the opener.
bool allows_path(const std::vector<const Scope*>& scopes, const std::filesystem::path& path, bool dot_names);

/// Whether the canonical location `real` (a `Walked::real`) is admitted by `scopes`.
bool allows_real(const std::vector<const Scope*>& scopes, const std::string& real, bool dot_names);

/// Whether `url` is admitted by the URL patterns of `scopes`.
bool allows_url(const std::vector<const Scope*>& scopes, std::string_view url);

/// "forbidden path: <path>", the file access's refusal.
inline constexpr const char* kForbiddenPath = "forbidden path: ";
/// The opener's refusals, each followed by the path or URL.
inline constexpr const char* kOpenPathRefused = "Not allowed to open path ";
inline constexpr const char* kOpenUrlRefused = "Not allowed to open url ";

}  // namespace scope
