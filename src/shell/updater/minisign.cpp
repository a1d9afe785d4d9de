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
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

std::optional<std::string> exact_base64(std::string_view line, std::size_t length) {
  auto bytes = base64::decode(line);
  if (!bytes || bytes->size() != length) return std::nullopt;
  return bytes;
}

bool ed25519_valid(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature,
                   const std::uint8_t* message, std::size_t length) {
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature, 64, message, length) == 1;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
  const std::string bad = "la clé publique n'est pas une clé minisign";
  auto text = base64::decode(base64_file);
  if (!text) return std::unexpected(bad);
  auto lines = lines_of(*text, 2);
  if (!lines || !(*lines)[0].starts_with(kUntrusted)) return std::unexpected(bad);
  auto bytes = exact_base64((*lines)[1], 2 + 8 + 32);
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
  sig.trusted_comment = std::string((*lines)[2].substr(kTrusted.size()));
  copy_into(sig.global_signature, *global);
  return sig;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::string_view data) {
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("la signature vient d'une autre clé que celle de l'application"));
  }
  bool file_valid = false;
  if (signature.prehashed) {
    const hash::Blake2b512 digest = hash::blake2b512(data);
    file_valid = ed25519_valid(key.key, signature.signature.data(), digest.data(), digest.size());
  } else {
    file_valid = ed25519_valid(key.key, signature.signature.data(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  }
  if (!file_valid) return std::unexpected(std::string("la signature ne correspond pas au paquet"));
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (!ed25519_valid(key.key, signature.global_signature.data(),
                     reinterpret_cast<const std::uint8_t*>(global.data()), global.size())) {
    return std::unexpected(std::string("le commentaire de confiance de la signature a été modifié"));
  }
  return {};
}

}  // namespace ardel::shell::updater
