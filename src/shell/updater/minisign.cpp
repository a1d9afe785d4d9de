/*
 * Decodes minisign public keys and signatures and checks them with OpenSSL's Ed25519. The file
 * signature is checked by FileCheck, the trusted comment by verify_comment, and verify does both
 * for data held in memory. A file that arrives in pieces goes through update() in file order, then
 * one finish(). FileCheck compares no key ids and does not look at the comment, so a caller using
 * it directly must also call verify_comment.
 */
#include "shell/updater/minisign.hpp"

#include "util/base64.hpp"
#include "util/hash.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace ardel::shell::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The lines of a decoded file: separated by "\n", one final "\n" allowed.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text, std::size_t count) {
  // Only one newline is dropped: "a\nb\n" and "a\nb" both give two lines, while a second final
  // newline leaves an empty third line and the count fails. The views returned point into text, so
  // the decoded string must outlive them.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (lines.size() != count) return std::nullopt;
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Reads N bytes without a check of its own; callers pass slices whose length exact_base64 has
  // already settled.
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

std::optional<std::string> exact_base64(std::string_view line, std::size_t length) {
  auto bytes = base64::decode(line);
  if (!bytes || bytes->size() != length) return std::nullopt;
  return bytes;
}

// signature must point to 64 bytes. A failure inside OpenSSL counts as an invalid signature.
bool ed25519_valid(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature,
                   const std::uint8_t* message, std::size_t length) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  // No digest is named because Ed25519 does its own hashing; OpenSSL then accepts the message only
  // in one call, not in pieces.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Errors can come back as negative values, so only 1 is a match.
  return EVP_DigestVerify(ctx.get(), signature, 64, message, length) == 1;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
  const std::string bad = "la clé publique n'est pas une clé minisign";
  auto text = base64::decode(base64_file);
  if (!text) return std::unexpected(bad);
  auto lines = lines_of(*text, 2);
  if (!lines || !(*lines)[0].starts_with(kUntrusted)) return std::unexpected(bad);
  // 42 bytes in all: the algorithm at 0, the key id at 2, the key at 10.
  auto bytes = exact_base64((*lines)[1], 2 + 8 + 32);
  // The key carries "Ed" even when the signatures made with it are "ED".
  if (!bytes || !bytes->starts_with("Ed")) return std::unexpected(bad);
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view base64_file) {
  const std::string bad = "la signature n'est pas une signature minisign";
  auto text = base64::decode(base64_file);
  if (!text) return std::unexpected(bad);
  auto lines = lines_of(*text, 4);
  if (!lines || !(*lines)[0].starts_with(kUntrusted) || !(*lines)[2].starts_with(kTrusted)) {
    return std::unexpected(bad);
  }
  // 74 bytes, with the signature at offset 10; the fixed offsets below rely on this exact length.
  auto head = exact_base64((*lines)[1], 2 + 8 + 64);
  auto global = exact_base64((*lines)[3], 64);
  if (!head || !global) return std::unexpected(bad);
  Signature sig;
  const std::string_view algorithm = std::string_view(*head).substr(0, 2);
  if (algorithm == "ED") {
    sig.prehashed = true;
  } else if (algorithm == "Ed") {
    sig.prehashed = false;
  } else {
    return std::unexpected(std::string("algorithme de signature inconnu"));
  }
  copy_into(sig.key_id, std::string_view(*head).substr(2, 8));
  copy_into(sig.signature, std::string_view(*head).substr(10, 64));
  // Kept byte for byte, since verify_comment rebuilds the signed message from it.
  sig.trusted_comment = std::string((*lines)[2].substr(kTrusted.size()));
  copy_into(sig.global_signature, *global);
  return sig;
}

namespace {

std::string file_mismatch() { return "la signature ne correspond pas au paquet"; }

}  // namespace

std::expected<void, std::string> verify_comment(const PublicKey& key, const Signature& signature) {
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("la signature vient d'une autre clé que celle de l'application"));
  }
  // The signed message is the 64 raw signature bytes followed directly by the comment, in that
  // order and with no separator.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (!ed25519_valid(key.key, signature.global_signature.data(),
                     reinterpret_cast<const std::uint8_t*>(global.data()), global.size())) {
    return std::unexpected(std::string("le commentaire de confiance de la signature a été modifié"));
  }
  return {};
}

bool comment_names_version(std::string_view comment, std::string_view version) {
  // An empty version would be found at every position.
  if (version.empty()) return false;
  auto bound = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == ':' ||
           c == '-' || c == '_' || c == '/';
  };
  // The search goes on one character after a hit that is not bounded. In "10.1.8 0.1.8", the
  // version 0.1.8 is first found at 1, after a '1', and refused; the hit at 7 follows a space and
  // ends the text, so it counts.
  for (auto at = comment.find(version); at != std::string_view::npos; at = comment.find(version, at + 1)) {
    const auto end = at + version.size();
    if ((at == 0 || bound(comment[at - 1])) && (end == comment.size() || bound(comment[end]))) return true;
  }
  return false;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::string_view data) {
  // Tested before the file is hashed, so a signature from another key gets its own message at
  // little cost.
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("la signature vient d'une autre clé que celle de l'application"));
  }
  FileCheck check(key, signature);
  check.update(data);
  if (auto file = check.finish(data); !file) return file;
  return verify_comment(key, signature);
}

struct FileCheck::Digest {
  MdCtxPtr ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  // Once set it stays set: update() then ignores its input and finish() refuses a prehashed
  // signature.
  bool failed = false;
};

FileCheck::FileCheck(const PublicKey& key, const Signature& signature)
    : key_(key), signature_(signature), digest_(std::make_unique<Digest>()) {
  if (signature_.prehashed) {
    digest_->failed = !digest_->ctx || EVP_DigestInit_ex(digest_->ctx.get(), EVP_blake2b512(), nullptr) != 1;
  }
}

// Defined here because deleting the Digest needs its full type, which the header only declares.
FileCheck::~FileCheck() = default;

void FileCheck::update(std::string_view piece) {
  // Pieces are dropped for a legacy signature; finish() reads the whole file instead.
  if (!signature_.prehashed || digest_->failed) return;
  if (EVP_DigestUpdate(digest_->ctx.get(), piece.data(), piece.size()) != 1) digest_->failed = true;
}

std::expected<void, std::string> FileCheck::finish(std::string_view whole) {
  bool valid = false;
  if (signature_.prehashed) {
    hash::Blake2b512 digest{};
    unsigned int length = 0;
    if (!digest_->failed && EVP_DigestFinal_ex(digest_->ctx.get(), digest.data(), &length) == 1 &&
        length == digest.size()) {
      valid = ed25519_valid(key_.key, signature_.signature.data(), digest.data(), digest.size());
    }
    // A second finish() on a prehashed signature therefore reports a mismatch, even if the first
    // succeeded.
    digest_->failed = true;  // finished: nothing more can be fed
  } else {
    valid = ed25519_valid(key_.key, signature_.signature.data(),
                          reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size());
  }
  if (!valid) return std::unexpected(file_mismatch());
  return {};
}

}  // namespace ardel::shell::updater
