#pragma once
// Digests: SHA-256 (downloaded models, the page's script source), SHA-384 (the record of
// applied migrations), BLAKE2b-512 (what update signatures sign), and their lower-case
// hexadecimal form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace ardel::hash {

using Sha256 = std::array<std::uint8_t, 32>;
using Sha384 = std::array<std::uint8_t, 48>;
using Blake2b512 = std::array<std::uint8_t, 64>;

// One-shot digests of bytes in memory (they cannot fail with a built-in algorithm).
Sha256 sha256(std::string_view bytes);
Sha384 sha384(std::string_view bytes);
Blake2b512 blake2b512(std::string_view bytes);

// Two lower-case hexadecimal digits per byte, in order.
std::string hex(std::span<const std::uint8_t> bytes);

// A SHA-256 fed piece by piece, as the bytes come: the digest of everything fed since it
// was made or last restarted. Feeding and reading the digest cannot fail with the built-in
// algorithm; should the library ever refuse, the object stays failed and its digest is
// empty, which matches no published digest.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes);
  // Forgets everything fed: the digest starts over.
  void restart();
  // The digest of everything fed so far, as hexadecimal; feeding may go on after it.
  std::string hex_digest() const;

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
  bool failed_ = false;
};

// Feeds `digest` with the next `limit` bytes of `fd` (all that remains when absent), read
// through `buffer`; answers how many were fed, fewer only at the end of the file. The error
// is the system's description of a failed read. `keep_going`, when given, is asked before
// each read: a no stops the feeding there, without an error.
std::expected<std::uint64_t, std::string> feed(Sha256Stream& digest, int fd, std::span<std::byte> buffer,
                                                std::optional<std::uint64_t> limit = std::nullopt,
                                                const std::function<bool()>& keep_going = {});

// SHA-256 of what remains to be read from `fd`, read through `buffer`, as hexadecimal. The
// error is the system's description of a failed read.
std::expected<std::string, std::string> sha256_hex(int fd, std::span<std::byte> buffer);
// The same for a whole file, read from its start.
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path,
                                                    std::span<std::byte> buffer);

}  // namespace ardel::hash
