#include "util/hash.hpp"

#include "util/fd.hpp"

#include <openssl/evp.h>

#include <fcntl.h>

#include <memory>

namespace ardel::hash {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> one_shot(std::string_view bytes, const EVP_MD* md) {
  std::array<std::uint8_t, N> out{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, md, nullptr);
  return out;
}

}  // namespace

Sha256 sha256(std::string_view bytes) { return one_shot<32>(bytes, EVP_sha256()); }
Sha384 sha384(std::string_view bytes) { return one_shot<48>(bytes, EVP_sha384()); }
Blake2b512 blake2b512(std::string_view bytes) { return one_shot<64>(bytes, EVP_blake2b512()); }

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

std::expected<std::string, std::string> sha256_hex(int fd, std::span<std::byte> buffer) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(std::string("SHA-256 is not available"));
  }
  for (;;) {
    auto n = sys::read(fd, buffer);
    if (!n) return std::unexpected(n.error().message());
    if (*n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), *n) != 1) {
      return std::unexpected(std::string("SHA-256 computation failed"));
    }
  }
  std::uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) {
    return std::unexpected(std::string("SHA-256 computation failed"));
  }
  return hex(std::span<const std::uint8_t>(md, len));
}

std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path,
                                                    std::span<std::byte> buffer) {
  auto fd = sys::open(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error().message());
  return sha256_hex(fd->get(), buffer);
}

}  // namespace ardel::hash
