/*
 * Trims, collapses and counts UTF-8 text, and draws random hex digits. Trimming and collapsing by
 * Unicode white space step through the bytes with one decoder, which does not move on a malformed
 * sequence; its callers step over that byte themselves and keep it as ordinary text.
 */
#include "text.h"

#include <sys/random.h>

#include <cstdint>

#include "utf8.h"

namespace text {

namespace {

// Decodes the code point at `i`, advancing `i`; -1 for a malformed sequence (`i` stays).
std::int32_t next(std::string_view s, std::size_t& i) {
  int n = utf8::sequence(s, i);
  if (n < 0) return -1;
  auto code = static_cast<std::int32_t>(utf8::decode(s, i, n));
  i += static_cast<std::size_t>(n);
  return code;
}

bool is_space(std::int32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

// The start is fixed at the first kept character and the end moves past each later one, so inner
// white space stays. For the bytes C2 A0 61 62 20, start is 2 and end is 4, giving "ab". The
// result points into the caller's bytes and must not outlive them.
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

std::string trim_ascii(std::string_view text) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && ws(text.front())) text.remove_prefix(1);
  while (!text.empty() && ws(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string collapse(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    std::int32_t c = next(text, i);
    if (c < 0) ++i;
    if (c >= 0 && is_space(c)) {
      // White space only marks a gap; the blank is written when another word follows, so none
      // lands at either end.
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(text.substr(at, i - at));
  }
  return out;
}

std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped: C3 A9 ("é") counts as 1.
  for (unsigned char c : text)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}

std::string random_hex(std::size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string raw(bytes, '\0');
  for (std::size_t got = 0; got < bytes;) {
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // carries on from what it has.
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

}  // namespace text
