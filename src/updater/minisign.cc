/*
 * Parses minisign public keys and signature files and checks them with libsodium. Text is cut into
 * lines, the Base64 lines are decoded, and fixed offsets give the algorithm, key id and key or
 * signature bytes. verify() reads the file and checks its signature, then hands over to
 * verify_comment(), which can also run alone before there is a file. Both compare key ids before
 * any cryptography.
 */
#include "updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "base64.h"
#include "paths.h"

namespace updater::minisign {
namespace {

// The file's lines without their line ends.
std::vector<std::string> lines_of(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b": a final line end adds no empty line, while empty lines in
  // between are kept, so line positions hold.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool init() {
  // sodium_init answers 1 when the library was already initialised, so only a negative value is a
  // failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<PublicKey> parse_key(std::string_view text) {
  auto lines = lines_of(text);
  std::string line;
  // With a comment line the key is on the second line; otherwise the first line is taken as the
  // key itself.
  if (lines.size() >= 2 && lines[0].starts_with("untrusted comment:"))
    line = lines[1];
  else if (!lines.empty())
    line = lines[0];
  auto raw = base64::decode(line);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The length check is what keeps the
  // copies below within bounds.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return Err(std::string(kBadKey));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto bad = Err(std::string(kBadSignatureFile));
  auto lines = lines_of(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // The order is fixed: comment, signature, signed comment, global signature. Further lines are
  // ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted)) return bad;
  auto raw = base64::decode(lines[1]);
  auto global = base64::decode(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is 64 bytes
  // with no header.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return bad;
  Signature sig;
  if (raw->compare(0, 2, "ED") == 0)
    sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0)
    return bad;
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // Kept byte for byte after the prefix, because the global signature covers exactly these bytes.
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<std::string> verify(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
  if (!init()) return Err(std::string(kBadSignature));
  // The id is just a label: it separates a wrong key from a damaged file in the message and proves
  // nothing about the signature.
  if (key.key_id != sig.key_id) return Err(std::string(kWrongKey));
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(std::string(kUnreadable) + paths::sys_error(file, errno));
  // Prehashed signatures cover the hash, streamed; legacy ones the whole file.
  crypto_generichash_state hash;
  // The unkeyed 64-byte output is the BLAKE2b-512 hash that "ED" signatures cover; another length
  // would not verify.
  crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::string whole;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, as close() may change errno.
      int err = errno;
      ::close(fd);
      return Err(std::string(kUnreadable) + paths::sys_error(file, err));
    }
    if (n == 0) break;
    if (sig.prehashed)
      crypto_generichash_update(&hash, reinterpret_cast<unsigned char*>(buf), static_cast<std::size_t>(n));
    else
      whole.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  int bad;
  if (sig.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&hash, digest, sizeof digest);
    bad = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    bad = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(whole.data()),
                                      whole.size(), key.key.data());
  }
  if (bad != 0) return Err(std::string(kBadSignature));
  return verify_comment(key, sig);
}

Result<std::string> verify_comment(const PublicKey& key, const Signature& sig) {
  if (!init()) return Err(std::string(kBadComment));
  if (key.key_id != sig.key_id) return Err(std::string(kWrongKey));
  // The signed message is the 64 raw signature bytes followed by the comment, which ties the
  // comment to this one signature: moved to another signature it does not verify.
  std::string signed_part(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_part += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.key.data()) != 0)
    return Err(std::string(kBadComment));
  return sig.trusted_comment;
}

}  // namespace updater::minisign
