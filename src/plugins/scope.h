#pragma once
/// File and opener scopes: lists of path and URL patterns a path or URL must match before a plug-in acts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// What a path is checked as: made absolute and canonical as far as it exists (links in any existing
/// component resolved, a final link replaced by its target), the rest normalised.
std::filesystem::path resolve(const std::filesystem::path& path);

/// A path pattern with its variable expanded and its literal leading folders made canonical, so a home
/// folder reached through a link still matches. Empty when a variable cannot be resolved.
std::string expand(const std::string& pattern);

/// Whether `path` is admitted by `scopes`. `dot_names` is off for the opener.
bool allows_path(const std::vector<const Scope*>& scopes, const std::filesystem::path& path, bool dot_names);

/// Whether `url` is admitted by the URL patterns of `scopes`.
bool allows_url(const std::vector<const Scope*>& scopes, std::string_view url);

/// "forbidden path: <path>", the file access's refusal.
inline constexpr const char* kForbiddenPath = "forbidden path: ";
/// The opener's refusals, each followed by the path or URL.
inline constexpr const char* kOpenPathRefused = "Not allowed to open path ";
inline constexpr const char* kOpenUrlRefused = "Not allowed to open url ";

}  // namespace scope
