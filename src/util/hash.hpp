#pragma once
// Digests: SHA-256 (downloaded models, the page's script source), SHA-384 (the record of
// applied migrations), BLAKE2b-512 (what update signatures sign), and their lower-case
// hexadecimal form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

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

// SHA-256 of what remains to be read from `fd`, read through `buffer`, as hexadecimal. The
// error is the system's description of a failed read.
std::expected<std::string, std::string> sha256_hex(int fd, std::span<std::byte> buffer);
// The same for a whole file, read from its start.
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path,
                                                    std::span<std::byte> buffer);

}  // namespace ardel::hash
