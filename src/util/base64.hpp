#pragma once
// Base64 with the standard alphabet and padding (RFC 4648, section 4).
#include <optional>
#include <string>
#include <string_view>

namespace ardel::base64 {

std::string encode(std::string_view bytes);

// Strict decoding: the length is a multiple of four, padding only at the end, no white space
// or other character outside the alphabet, and the unused bits of the last group are zero
// (so every byte string has exactly one accepted text). nullopt for anything else.
std::optional<std::string> decode(std::string_view text);

}  // namespace ardel::base64
