/*
 * Turns a text such as "Ctrl+Shift+Q" into a modifier mask and one X keysym name. parse cuts the
 * text at each "+", lowercases and trims the part, then tries it as a modifier and after that as a
 * key. The lookup tables hold lower-case names and compare exactly, so a part must be lowered
 * before it reaches them. The first part that doesn't fit ends the parse with a filled-in error
 * text.
 */
#include "accelerator.h"

#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace accelerator {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Replaces the first occurrence only; a text without it comes back unchanged.
std::string replace(std::string text, std::string_view what, std::string_view with) {
  auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

std::optional<unsigned> modifier(const std::string& t) {
  static const std::array<std::pair<const char*, unsigned>, 14> table{{
      {"shift", kShift},
      {"control", kControl},
      {"ctrl", kControl},
      {"cmdorctrl", kControl},
      {"commandorcontrol", kControl},
      {"cmdorcontrol", kControl},
      {"commandorctrl", kControl},
      {"alt", kAlt},
      {"option", kAlt},
      {"super", kSuper},
      {"cmd", kSuper},
      {"command", kSuper},
      {"meta", kSuper},
      {"win", kSuper},
  }};
  for (const auto& [name, bit] : table)
    if (t == name) return bit;
  return std::nullopt;
}

// Named keys, as typed by people and as the web's KeyboardEvent.code names them.
std::optional<std::string> named_key(const std::string& t) {
  static const std::array<std::pair<const char*, const char*>, 44> table{{
      {"space", "space"},
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"arrowup", "Up"},
      {"arrowdown", "Down"},
      {"arrowleft", "Left"},
      {"arrowright", "Right"},
      {"plus", "plus"},
      {"minus", "minus"},
      {"equal", "equal"},
      {"comma", "comma"},
      {"period", "period"},
      {"slash", "slash"},
      {"backslash", "backslash"},
      {"semicolon", "semicolon"},
      {"quote", "apostrophe"},
      {"backquote", "grave"},
      {"bracketleft", "bracketleft"},
      {"bracketright", "bracketright"},
      {",", "comma"},
      {".", "period"},
      {"/", "slash"},
      {"\\", "backslash"},
      {";", "semicolon"},
      {"'", "apostrophe"},
      {"`", "grave"},
      {"[", "bracketleft"},
      {"]", "bracketright"},
      {"=", "equal"},
  }};
  for (const auto& [name, sym] : table)
    if (t == name) return std::string(sym);
  return std::nullopt;
}

std::optional<std::string> key(std::string t) {
  // Strips the prefix of KeyboardEvent.code names: "keya" becomes "a" and "digit5" becomes "5".
  // The exact lengths keep longer words out.
  if (t.size() == 4 && t.starts_with("key") && std::isalpha(static_cast<unsigned char>(t[3]))) t = t.substr(3);
  if (t.size() == 6 && t.starts_with("digit") && std::isdigit(static_cast<unsigned char>(t[5]))) t = t.substr(5);
  if (t.size() == 1 && std::isalnum(static_cast<unsigned char>(t[0]))) return t;
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
      // A short word that starts with f but isn't a function key goes to the table instead.
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return named_key(t);
      n = n * 10 + (t[i] - '0');
    }
    // "f12" adds up to 1, then 12, and gives "F12"; "f05" gives "F5". "f0" and "f25" fall through
    // to the table, which has neither, so they are unknown.
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return named_key(t);
}

}  // namespace

Result<Accelerator> parse(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return Err(replace(replace(std::string(kInvalid), "{text}", text), "{why}", why));
  };
  Accelerator out;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    auto plus = text.find('+', start);
    std::string_view part = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    std::string t = lower(part);
    // Blanks around the parts are allowed ("Ctrl + Q").
    while (!t.empty() && t.front() == ' ') t.erase(t.begin());
    while (!t.empty() && t.back() == ' ') t.pop_back();
    // Covers an empty text and a doubled or trailing "+", as in "Ctrl++"; the plus key itself has
    // to be written "plus".
    if (t.empty()) return fail(kEmptyPart);
    // Checked before the part is looked up, so the key must come last: "Q+Ctrl" fails here too,
    // though Ctrl is a modifier.
    if (have_key) return fail(kTwoKeys);
    if (auto bit = modifier(t)) {
      // Compares bits, not names, so "Ctrl+Control" is a repeat as well.
      if (out.modifiers & *bit) return fail(kModifierTwice);
      out.modifiers |= *bit;
    } else if (auto k = key(t)) {
      out.key = *k;
      have_key = true;
    } else {
      // Shows the part as it was typed: "Ctrl+Foo" reports unknown key "Foo", not "foo".
      return fail(replace(std::string(kUnknownKey), "{key}", part));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached by a text made of modifiers alone, such as "Ctrl+Shift".
  if (!have_key) return fail(kNoKey);
  return out;
}

}  // namespace accelerator
