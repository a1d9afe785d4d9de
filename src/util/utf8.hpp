#pragma once
// UTF-8, strictly: no overlong forms, no surrogates, nothing beyond U+10FFFF. Checking a
// text, cutting one without splitting a character, and decoding a stream that arrives in
// arbitrary byte pieces.
#include <cstddef>
#include <string>
#include <string_view>

namespace ardel::utf8 {

bool valid(std::string_view bytes);

// The largest length up to `max` at which `text` (valid UTF-8) can be cut without splitting
// a character.
std::size_t boundary(std::string_view text, std::size_t max);

// Incremental, lossy decoding. A character whose bytes are split between two pieces is held
// back until its last byte arrives; only a sequence that is invalid in itself becomes U+FFFD
// (one per maximal invalid subpart, as the Unicode standard recommends).
class StreamDecoder {
 public:
  // Appends the decoded text of `piece` to `out`.
  void decode(std::string_view piece, std::string& out);
  // Bytes of an incomplete character waiting for the next piece.
  std::size_t held() const { return held_n_; }

 private:
  void decode_valid_prefix(std::string_view bytes, std::string& out);

  char held_[4] = {};
  std::size_t held_n_ = 0;
};

}  // namespace ardel::utf8
