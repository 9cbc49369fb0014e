/*
 * Walks text by the lengths `sequence` answers: a positive one is a well-formed character to take
 * whole, a negative one the size of an invalid part to refuse, replace or keep. `made_valid` runs
 * `valid` first and pays for `lossy` only when that fails, while `lower` decodes, folds and
 * encodes again through `append`.
 */
#include "utf8.h"

#include <locale.h>

#include <cstdint>
#include <cstring>
#include <cwctype>

namespace utf8 {

bool valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // The common case, ASCII, eight bytes at a time: a whole board is checked on every write.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      // Copied out because the text may start at any address; the mask then finds a top bit set in
      // any of the eight bytes, whatever the byte order.
      std::memcpy(&word, text.data() + i, 8);
      // `i` stays at the word's start, so ASCII bytes ahead of the non-ASCII one are stepped over
      // singly below.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= text.size()) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    int n = sequence(text, i);
    if (n < 0) return false;
    i += n;
  }
  return true;
}

std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    int n = sequence(text, i);
    if (n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // One mark per invalid part: E2 82 at the end of the text gives -2 and a single U+FFFD, C0
      // AF gives -1 twice and two of them.
      i += -n;
    }
  }
  return out;
}

std::string made_valid(std::string&& text) {
  if (valid(text)) return std::move(text);
  return lossy(std::string_view(text));
}

std::string lower(std::string_view text) {
  // C.UTF-8 carries Unicode's case tables; without it only ASCII is folded.
  static locale_t ctype = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      ++i;
      continue;
    }
    int n = sequence(text, i);
    if (n < 0 || !ctype) {
      std::size_t len = static_cast<std::size_t>(n < 0 ? -n : n);
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    // The folded character may differ in length from the one read, so `i` moves by `n`, not by the
    // bytes appended.
    append(static_cast<char32_t>(::towlower_l(static_cast<wint_t>(decode(text, i, n)), ctype)), out);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

void append(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // U+20AC comes out as E2 82 AC: its top four bits, then six, then six.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace utf8
