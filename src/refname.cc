/*
 * Decides whether a text can serve as a git branch name and words the refusal as one sentence.
 * `check` wraps the fragment that `fault` returns, and `fault` looks at the whole string before
 * the parts between slashes. The first broken rule is the one reported: "-a..b" is refused for its
 * dash.
 */
#include "refname.h"

#include <string>

namespace refname {

namespace {

// What is wrong with the name, or "" when git takes it (git check-ref-format --allow-onelevel).
std::string fault(std::string_view v) {
  if (v.empty()) return "is empty";
  if (v.front() == '-') return "starts with \"-\"";
  if (v == "@") return "is \"@\"";
  if (v.find("..") != std::string_view::npos) return "holds \"..\"";
  if (v.find("@{") != std::string_view::npos) return "holds \"@{\"";
  // Unsigned, so UTF-8 bytes from 0x80 up do not turn negative and count as control characters.
  for (unsigned char c : v) {
    if (c < 0x20 || c == 0x7f) return "holds a control character";
    if (c == ' ') return "holds a blank";
    if (std::string_view("~^:?*[\\").find(static_cast<char>(c)) != std::string_view::npos) {
      return std::string("holds \"") + static_cast<char>(c) + "\"";
    }
  }
  if (v.front() == '/' || v.back() == '/' || v.find("//") != std::string_view::npos) {
    return "starts or ends with \"/\", or holds \"//\"";
  }
  if (v.back() == '.') return "ends with \".\"";
  std::size_t start = 0;
  // "a/b.lock" gives the parts "a" and "b.lock"; after the last one `start` is size + 1, which
  // ends the loop.
  while (start <= v.size()) {
    std::size_t end = v.find('/', start);
    if (end == std::string_view::npos) end = v.size();
    std::string_view part = v.substr(start, end - start);
    if (!part.empty() && part.front() == '.') return "has a part that starts with \".\"";
    if (part.size() >= 5 && part.substr(part.size() - 5) == ".lock") return "has a part that ends with \".lock\"";
    start = end + 1;
  }
  return "";
}

}  // namespace

Result<Ok> check(std::string_view what, std::string_view value) {
  std::string why = fault(value);
  if (why.empty()) return Ok{};
  return Err(std::string(what) + " `" + std::string(value) + "` cannot name a git branch: it " + why + ".");
}

}  // namespace refname
