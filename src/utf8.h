#pragma once
/// UTF-8: checks for text that comes from the system (paths, environment values), encoding and case.

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

/// Length of the well-formed sequence at `at`, or, negated, the length of its maximal invalid part.
/// Inline: the JSON reader calls it for every non-ASCII character.
inline int sequence(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(s[i]); };
  unsigned b = byte(at);
  if (b < 0x80) return 1;
  int need;
  unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (at + i >= s.size()) return -i;
    unsigned c = byte(at + i);
    bool ok = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return -i;
  }
  return need + 1;
}

/// `sequence` at the start of `s`, but 0 when `s` ends inside a sequence its next bytes could still
/// complete (a stream cut between reads).
inline int prefix(std::string_view s) {
  int n = sequence(s, 0);
  unsigned lead = static_cast<unsigned char>(s[0]);
  bool cut = n < 0 && static_cast<std::size_t>(-n) == s.size() && lead >= 0xC2 && lead <= 0xF4;
  return cut ? 0 : n;
}

/// The code point of the well-formed sequence `n` bytes long at `at` (`n` as `sequence` answered it).
inline char32_t decode(std::string_view s, std::size_t at, int n) {
  unsigned lead = static_cast<unsigned char>(s[at]);
  if (n == 1) return lead;
  char32_t code = lead & (0x7Fu >> n);
  for (int k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(s[at + k]) & 0x3Fu);
  return code;
}

/// Whether `text` is well-formed UTF-8.
bool valid(std::string_view text);

/// `text` with every ill-formed sequence (each maximal invalid part) replaced by U+FFFD.
std::string lossy(std::string_view text);
/// `lossy` for a text the caller gives up: well-formed text (nearly always) comes back as it is, not copied.
std::string made_valid(std::string&& text);

/// `text` lower-cased by Unicode's simple case mapping; ill-formed bytes are kept as they are.
std::string lower(std::string_view text);

/// Appends the UTF-8 encoding of `code` to `out`.
void append(char32_t code, std::string& out);

}  // namespace utf8
