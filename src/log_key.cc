/*
 * Holds one key for the process and signs log lines with it. `key` mints the key on first use
 * unless `use` has set one, both under the same mutex. `signed_line` passes the line to `hmac`,
 * which runs the local SHA-256 twice and returns hex. A `Sha256` serves one message: any number of
 * `add` calls, then a single `done`.
 */
#include "log_key.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "commands.h"
#include "text.h"

namespace log_key {

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string hex(const unsigned char* bytes, std::size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xf];
  }
  return out;
}

// SHA-256 (FIPS 180-4), enough for the HMAC below.
struct Sha256 {
  static constexpr std::uint32_t kK[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block[64];
  std::size_t used = 0;
  std::uint64_t bits = 0;

  static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  // Mixes the full 64-byte block into `h`. Bytes are joined high byte first whatever the machine's
  // own order, and `k` is the eighth working variable because `h` already names the state.
  void compress() {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
             std::uint32_t(block[4 * i + 2]) << 8 | std::uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
      std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
      std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable takes its neighbour's old value before that neighbour is
      // overwritten.
      k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
  }

  void add(std::string_view data) {
    for (unsigned char c : data) {
      block[used++] = c;
      // Emptying a full block at once keeps `used` between 0 and 63 from call to call, so `done`
      // has room for its 0x80 byte.
      if (used == 64) compress(), used = 0;
    }
    bits += std::uint64_t(data.size()) * 8;
  }

  std::array<unsigned char, 32> done() {
    std::uint64_t total = bits;
    block[used++] = 0x80;
    // The last 8 bytes of the final block hold the bit length. A 55-byte message fits with its
    // 0x80 (used is 56); a 56-byte one makes used 57, so this block is zero-filled and the length
    // goes into another.
    if (used > 56) {
      while (used < 64) block[used++] = 0;
      compress(), used = 0;
    }
    while (used < 56) block[used++] = 0;
    for (int i = 7; i >= 0; --i) block[used++] = static_cast<unsigned char>(total >> (8 * i));
    compress();
    std::array<unsigned char, 32> out;
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<unsigned char>(h[i] >> (24 - 8 * j));
    return out;
  }
};

std::mutex lock;
std::string held;

}  // namespace

const std::string& key() {
  std::lock_guard hold(lock);
  // Checked and minted under the lock, so threads that ask first at the same time get the same
  // key. An empty `held` means none yet.
  if (held.empty()) {
    held = text::random_hex(32);
  }
  return held;
}

void use(std::string key) {
  std::lock_guard hold(lock);
  held = std::move(key);
}

// The key's characters are used as they stand, not decoded from hex: 64 digits fill the block
// exactly. A 65-byte key is hashed to 32 bytes first, and a shorter one is padded with zeros.
std::string hmac(std::string_view key, std::string_view text) {
  unsigned char k[64] = {};
  if (key.size() > 64) {
    Sha256 s;
    s.add(key);
    auto d = s.done();
    std::memcpy(k, d.data(), d.size());
  } else {
    std::memcpy(k, key.data(), key.size());
  }
  std::string inner(64, '\0'), outer(64, '\0');
  for (int i = 0; i < 64; ++i) inner[i] = static_cast<char>(k[i] ^ 0x36), outer[i] = static_cast<char>(k[i] ^ 0x5c);
  Sha256 in;
  in.add(inner);
  in.add(text);
  auto d = in.done();
  // The outer pass hashes the raw 32-byte digest of the inner one, not its hex form.
  Sha256 out;
  out.add(outer);
  out.add(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  auto mac = out.done();
  return hex(mac.data(), mac.size());
}

// `line` must end in "}" with no newline after it, and hold at least one member, since a comma is
// put before "sig". {"a":1} becomes {"a":1,"sig":"…"}, while the HMAC covers {"a":1} with its
// brace, so a check must put the brace back after cutting "sig" off.
std::string signed_line(std::string_view key, std::string_view line) {
  std::string out(line.substr(0, line.size() - 1));
  return out + ",\"sig\":\"" + hmac(key, line) + "\"}";
}

void register_commands(commands::Table& t) {
  t.add("log_key", commands::Runs::main, [](commands::Args&) -> commands::Reply { return commands::json(key()); });
}

}  // namespace log_key
