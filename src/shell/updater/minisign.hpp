#pragma once
// Verification of minisign signatures (Ed25519), as the release tooling signs update
// packages. Everything arrives as Base64 of a whole minisign file:
//
//   public key:  "untrusted comment: ..." / Base64("Ed" ‖ key id (8) ‖ Ed25519 key (32))
//   signature:   "untrusted comment: ..." / Base64(algorithm (2) ‖ key id (8) ‖ signature (64))
//                "trusted comment: " T   / Base64(global signature (64))
//
// Algorithm "ED" signs the BLAKE2b-512 digest of the file, "Ed" (the legacy form) the file
// itself. The global signature covers the file signature followed by T, so the trusted
// comment cannot be changed either. Each piece is checked strictly: exact Base64, exact
// lengths, the expected line prefixes.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ardel::shell::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED": the file's BLAKE2b-512 digest is signed
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // T, without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Both answer the reason a text is refused, in French.
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file);
std::expected<Signature, std::string> parse_signature(std::string_view base64_file);

// Checks that the key ids match, the file signature over data, and the global signature.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::string_view data);

}  // namespace ardel::shell::updater
