/*
 * Computes digests through OpenSSL's EVP interface, either in one call over bytes in memory or
 * piece by piece with Sha256Stream. For files, file_sha256 opens the path and passes the
 * descriptor to sha256_hex, which lets feed pump it through the caller's buffer into a stream and
 * then reads the digest. A stream records an OpenSSL failure in failed_ and shows it only as an
 * empty digest, which sha256_hex turns into an error.
 */
#include "util/hash.hpp"

#include "util/fd.hpp"

#include <openssl/evp.h>

#include <fcntl.h>

#include <algorithm>
#include <memory>

namespace ardel::hash {
namespace {

// N must equal the digest size of md, because EVP_Digest writes that many bytes into out whatever
// N is.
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
    // High half first: 0xaf gives 'a' (0xaf >> 4 is 10), then 'f' (0xaf & 0x0f is 15).
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

void Sha256Stream::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) { restart(); }
Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::restart() {
  // A successful init also clears an earlier failure; with no context the stream stays failed.
  failed_ = !ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1;
}

void Sha256Stream::update(std::span<const std::byte> bytes) {
  if (failed_ || bytes.empty()) return;
  failed_ = EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1;
}

void Sha256Stream::update(std::string_view bytes) { update(std::as_bytes(std::span(bytes.data(), bytes.size()))); }

std::string Sha256Stream::hex_digest() const {
  if (failed_) return {};
  // Finishing consumes a context: a copy is finished, so the stream can go on.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_.get()) != 1 || EVP_DigestFinal_ex(copy.get(), md, &len) != 1) {
    return {};
  }
  return hex(std::span<const std::uint8_t>(md, len));
}

std::expected<std::uint64_t, std::string> feed(Sha256Stream& digest, int fd, std::span<std::byte> buffer,
                                                std::optional<std::uint64_t> limit,
                                                const std::function<bool()>& keep_going) {
  std::uint64_t fed = 0;
  while (!limit || fed < *limit) {
    if (keep_going && !keep_going()) break;
    auto want = buffer;
    // The last read is cut to what the limit leaves: with a 4096-byte buffer and a limit of 5000,
    // the reads ask for at most 4096, then 904. The minimum is taken in 64 bits, so the narrowing
    // cast can't lose anything.
    if (limit) want = buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), *limit - fed)));
    auto n = sys::read(fd, want);
    if (!n) return std::unexpected(n.error().message());
    // A read of 0 means the end of the file, so the buffer must not be empty: it would end the
    // feeding at once.
    if (*n == 0) break;
    digest.update(std::span<const std::byte>(want.data(), *n));
    fed += *n;
  }
  return fed;
}

std::expected<std::string, std::string> sha256_hex(int fd, std::span<std::byte> buffer) {
  Sha256Stream digest;
  auto fed = feed(digest, fd, buffer);
  if (!fed) return std::unexpected(fed.error());
  std::string out = digest.hex_digest();
  // A successful digest has 64 characters, so empty can only mean failure.
  if (out.empty()) return std::unexpected(std::string("SHA-256 computation failed"));
  return out;
}

std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path,
                                                    std::span<std::byte> buffer) {
  auto fd = sys::open(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error().message());
  return sha256_hex(fd->get(), buffer);
}

}  // namespace ardel::hash
