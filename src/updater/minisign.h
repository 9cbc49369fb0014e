#pragma once
/// minisign signatures, checked with libsodium: the public key, the signature file, and the check of a
/// package and its signed ("trusted") comment.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace updater::minisign {

/// An Ed25519 public key and its 8-byte key id.
struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

/// A parsed signature file.
struct Signature {
  bool prehashed = false;  ///< "ED": the signature covers the package's BLAKE2b-512 hash
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

inline constexpr std::string_view kBadKey = "the update key of this build is not a minisign public key";
inline constexpr std::string_view kBadSignatureFile = "the update package's signature is not a minisign signature";
inline constexpr std::string_view kWrongKey = "the update package was signed with another key";
inline constexpr std::string_view kBadSignature = "the update package's signature does not verify";
inline constexpr std::string_view kBadComment = "the update package's signed comment does not verify";
inline constexpr std::string_view kUnreadable = "could not read the downloaded update: ";

/// The key from the text of a minisign public-key file (comment line and key line) or its key line.
Result<PublicKey> parse_key(std::string_view text);

/// The signature from the text of a minisign signature file.
Result<Signature> parse_signature(std::string_view text);

/// Checks that `file` was signed by `key`, and the trusted comment with it. Answers the trusted comment.
Result<std::string> verify(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);

/// Checks the trusted comment alone (it is signed together with the file's signature, not with the
/// file), so what it says can be trusted before the file is fetched. Answers the trusted comment.
Result<std::string> verify_comment(const PublicKey& key, const Signature& sig);

}  // namespace updater::minisign
