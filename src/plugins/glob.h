#pragma once
/// Glob patterns of the file and opener scopes: `*`, `**`, `?`, `[...]`, matched against a whole path or URL.

#include <string>
#include <string_view>

namespace glob {

/// How a pattern matches.
struct Options {
  /// `*`, `?`, `[...]` and `**` also match names that begin with ".".
  bool dot_names = true;
  /// Letters A to Z match regardless of case.
  bool fold_case = true;
  /// The text is a URL: no components, `*` matches any characters, "/" included.
  bool url = false;
};

/// Whether `pattern` matches all of `text`.
bool match(std::string_view pattern, std::string_view text, const Options& options = {});

/// `text` with every glob character wrapped so that it matches only itself ("[" becomes "[[]").
std::string escape(std::string_view text);

/// The plain text of a pattern component that holds no wildcard (escapes undone), or false.
bool literal(std::string_view component, std::string* out);

}  // namespace glob
