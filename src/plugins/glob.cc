/*
 * Matches text against shell-style patterns. Normally both are split at "/" and compared component
 * by component, "**" spanning several of them; with `url` set the whole text is one segment, so
 * "*" also crosses slashes. `escape` turns plain text into a pattern for itself, and `literal`
 * undoes that.
 */
#include "plugins/glob.h"

#include <vector>

namespace glob {
namespace {

// ASCII letters only; the bytes of other UTF-8 characters pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool same(char a, char b, bool fold) { return fold ? lower(a) == lower(b) : a == b; }

// Matches one "[...]" class at `p` against `c`; advances `p` past it. A class without its closing
// "]" is a literal "[".
bool match_class(std::string_view pat, std::size_t& p, char c, bool fold, bool* ok) {
  std::size_t i = p + 1;
  bool negate = i < pat.size() && (pat[i] == '!' || pat[i] == '^');
  if (negate) ++i;
  std::size_t start = i;
  bool hit = false;
  // A "]" in first place is a member, not the end: "[]a]" matches "]" or "a".
  while (i < pat.size() && (pat[i] != ']' || i == start)) {
    char lo = pat[i];
    char hi = lo;
    // A "-" just before the closing "]" is an ordinary member: "[a-]" matches "a" or "-".
    if (i + 2 < pat.size() && pat[i + 1] == '-' && pat[i + 2] != ']') {
      hi = pat[i + 2];
      i += 3;
    } else {
      i += 1;
    }
    if ((c >= lo && c <= hi) || (fold && ((lower(c) >= lower(lo) && lower(c) <= lower(hi))))) hit = true;
  }
  // `p` stays where it was, so the caller can compare the "[" as a plain character.
  if (i >= pat.size()) return false;  // unclosed: not a class
  p = i + 1;
  *ok = hit != negate;
  return true;
}

// One component (or a whole URL), with backtracking over the last `*`.
bool match_segment(std::string_view pat, std::string_view text, const Options& o) {
  // A leading dot has to be written out in the pattern: ".g*" matches ".git", "*" and "?git" do
  // not.
  if (!o.dot_names && !text.empty() && text[0] == '.' && (pat.empty() || pat[0] != '.')) return false;
  std::size_t p = 0, t = 0;
  std::size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pat.size()) {
      char pc = pat[p];
      if (pc == '*') {
        while (p < pat.size() && pat[p] == '*') ++p;
        star_p = p;
        star_t = t;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++t;
        continue;
      }
      if (pc == '[') {
        std::size_t q = p;
        bool ok = false;
        if (match_class(pat, q, text[t], o.fold_case, &ok)) {
          if (ok) {
            p = q;
            ++t;
            continue;
          }
        } else if (same(pc, text[t], o.fold_case)) {
          ++p;
          ++t;
          continue;
        }
      } else if (same(pc, text[t], o.fold_case)) {
        ++p;
        ++t;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    // The last "*" takes one more byte and the rest is tried again. "*ab" on "aab": "b" fails
    // against the second "a", so the star takes the first "a" and "ab" then fits.
    t = ++star_t;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // `<=` keeps the empty piece at the end: "a/" gives "a" and "", and "" gives one empty piece.
  // The views point into `s`, which must outlive them.
  while (i <= s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool hidden(std::string_view name) { return !name.empty() && name[0] == '.'; }

bool match_components(const std::vector<std::string_view>& pat, std::size_t pi,
                      const std::vector<std::string_view>& text, std::size_t ti, const Options& o) {
  if (pi == pat.size()) return ti == text.size();
  if (pat[pi] == "**") {
    // A trailing "**" needs at least one component: "dir/**" is everything below dir, not dir.
    if (pi + 1 == pat.size()) {
      if (ti == text.size()) return false;
      for (std::size_t k = ti; k < text.size(); ++k)
        if (!o.dot_names && hidden(text[k])) return false;
      return true;
    }
    for (std::size_t k = ti; k <= text.size(); ++k) {
      if (match_components(pat, pi + 1, text, k, o)) return true;
      if (k < text.size() && !o.dot_names && hidden(text[k])) return false;
    }
    return false;
  }
  if (ti == text.size() || !match_segment(pat[pi], text[ti], o)) return false;
  return match_components(pat, pi + 1, text, ti + 1, o);
}

}  // namespace

bool match(std::string_view pattern, std::string_view text, const Options& options) {
  if (options.url) return match_segment(pattern, text, options);
  return match_components(split(pattern), 0, split(text), 0, options);
}

// Each special character becomes a class of its own: "a*[" gives "a[*][[]".
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// True when the component can only mean one text, which goes to `out` if that is not null: "[*]x"
// gives "*x". On false `out` is left untouched.
bool literal(std::string_view component, std::string* out) {
  std::string plain;
  for (std::size_t i = 0; i < component.size(); ++i) {
    char c = component[i];
    if (c == '*' || c == '?') return false;
    if (c == '[') {
      // Only a class of one character counts; "[ab]", a negated class or an unclosed "[" gives
      // false.
      if (i + 2 < component.size() && component[i + 2] == ']' && component[i + 1] != '!' && component[i + 1] != '^') {
        plain += component[i + 1];
        i += 2;
        continue;
      }
      return false;
    }
    plain += c;
  }
  if (out) *out = std::move(plain);
  return true;
}

}  // namespace glob
