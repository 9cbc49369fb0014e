/*
 * Fills a buffer from the kernel's random source, then spells each byte as two hex digits, high
 * half first: 0x3f becomes "3f".
 */
#include "random_hex.h"

#include <sys/random.h>

#include <vector>

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> drawn(bytes);
  // One call may deliver fewer bytes than asked, so `got` marks where the next one continues.
  for (std::size_t got = 0; got < bytes;) {
    ssize_t n = ::getrandom(drawn.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : drawn) {
    out += hex[b >> 4];
    out += hex[b & 0xf];
  }
  return out;
}
