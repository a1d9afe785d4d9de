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
#include <memory>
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

// The checks that need no file: the key ids match and the global signature holds, so the
// trusted comment is the signer's own.
std::expected<void, std::string> verify_comment(const PublicKey& key, const Signature& signature);

// True when the trusted comment names `version` as a token of its own: bounded on each side
// by the comment's end, white space, ':', '-', '_' or '/'. minisign's default comment
// ("timestamp:...\tfile:ardel-0.1.8-linux-x86_64") and "ardel 0.1.8" both name 0.1.8;
// "ardel 0.1.80" and "10.1.8" do not.
bool comment_names_version(std::string_view comment, std::string_view version);

// The file signature checked as the file's bytes come, for a package too large to hold in
// memory. A prehashed signature ("ED") is checked against the BLAKE2b-512 of the pieces
// fed; a legacy one ("Ed") signs the whole file, which finish() is then given.
class FileCheck {
 public:
  FileCheck(const PublicKey& key, const Signature& signature);
  ~FileCheck();
  FileCheck(const FileCheck&) = delete;
  FileCheck& operator=(const FileCheck&) = delete;

  void update(std::string_view piece);
  // `whole`: the file's bytes, read only for a legacy signature. The error is verify's.
  std::expected<void, std::string> finish(std::string_view whole);
  bool needs_whole_file() const { return !signature_.prehashed; }

 private:
  PublicKey key_;
  Signature signature_;
  struct Digest;
  std::unique_ptr<Digest> digest_;
};

}  // namespace ardel::shell::updater
