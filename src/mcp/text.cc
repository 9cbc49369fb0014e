/*
 * Walks UTF-8 text one code point at a time to trim it and to fold its runs of Unicode white space
 * into single spaces; counting characters needs only the lead bytes. The decoder leaves its index
 * alone on a malformed sequence, so each caller steps over one byte itself, and such bytes are
 * kept as content.
 */
#include "mcp/text.h"

#include <cstdint>

namespace mcp {

namespace {

// Decodes the code point at `i`, advancing `i`; -1 for a malformed sequence.
std::int32_t next(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > s.size()) return -1;
  std::int32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char t = byte(i + k);
    if ((t & 0xc0) != 0x80) return -1;
    cp = (cp << 6) | (t & 0x3f);
  }
  // The smallest code point each length may carry, which turns down overlong forms: C0 80 decodes
  // to 0, below the 0x80 that two bytes need.
  static constexpr std::int32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return -1;
  i += len;
  return cp;
}

bool is_space(std::int32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

std::string_view trim(std::string_view text) {
  std::size_t start = 0, end = 0, i = 0;
  bool seen = false;
  while (i < text.size()) {
    std::size_t at = i;
    std::int32_t c = next(text, i);
    if (c < 0) ++i;  // a stray byte is not white space
    if (c < 0 || !is_space(c)) {
      if (!seen) start = at, seen = true;
      end = i;
    }
  }
  return seen ? text.substr(start, end - start) : std::string_view();
}

std::string collapse(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    std::int32_t c = next(text, i);
    if (c < 0) ++i;
    if (c >= 0 && is_space(c)) {
      // Leading white space sets no gap and a trailing gap is never written, so "  a \t b " gives
      // "a b".
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(text.substr(at, i - at));
  }
  return out;
}

// Skips continuation bytes, so the two bytes C3 A9 count as one character.
std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}

}  // namespace mcp
