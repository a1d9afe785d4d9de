#include "util/utf8.hpp"

#include <cstring>

namespace ardel::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// For a lead byte: how many continuation bytes follow, and the range allowed for the first
// of them (the later ones are always 0x80..0xBF). Overlong forms, surrogates and values
// above U+10FFFF are excluded through that first range. `count` 0: not a lead byte.
struct Lead {
  int count = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
};

Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

enum class Step { Complete, Invalid, Cut };

// Reads the character at `i` (a byte >= 0x80): Complete with its length in `len`, Invalid
// with the length of its maximal invalid subpart, or Cut when the text ends inside it.
Step read_char(const unsigned char* p, std::size_t n, std::size_t i, std::size_t& len) {
  const Lead lead = lead_of(p[i]);
  if (lead.count == 0) {
    len = 1;
    return Step::Invalid;
  }
  for (int k = 1; k <= lead.count; ++k) {
    if (i + static_cast<std::size_t>(k) >= n) return Step::Cut;
    const unsigned char lo = k == 1 ? lead.lo : 0x80;
    const unsigned char hi = k == 1 ? lead.hi : 0xBF;
    const unsigned char c = p[i + static_cast<std::size_t>(k)];
    if (c < lo || c > hi) {
      len = static_cast<std::size_t>(k);
      return Step::Invalid;
    }
  }
  len = static_cast<std::size_t>(lead.count) + 1;
  return Step::Complete;
}

}  // namespace

bool valid(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    if (read_char(p, n, i, len) != Step::Complete) return false;
    i += len;
  }
  return true;
}

std::size_t boundary(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

void StreamDecoder::decode(std::string_view piece, std::string& out) {
  if (held_n_ == 0) {
    decode_valid_prefix(piece, out);
    return;
  }
  // The held bytes begin a character that this piece should finish. Splits are rare, so
  // the copy is cheaper than a second code path.
  std::string joined(held_, held_n_);
  joined.append(piece);
  held_n_ = 0;
  decode_valid_prefix(joined, out);
}

void StreamDecoder::decode_valid_prefix(std::string_view s, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  std::size_t run = 0;  // start of the valid run not yet copied
  out.reserve(out.size() + n);
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    switch (read_char(p, n, i, len)) {
      case Step::Complete:
        i += len;
        break;
      case Step::Invalid:
        // The bytes read are one maximal invalid subpart; the offending byte starts the
        // next attempt.
        out.append(s.substr(run, i - run));
        out.append(kReplacement);
        i += len;
        run = i;
        break;
      case Step::Cut:
        // Cut by the end of the piece: keep it for the next one.
        out.append(s.substr(run, i - run));
        held_n_ = n - i;
        std::memcpy(held_, s.data() + i, held_n_);
        return;
    }
  }
  out.append(s.substr(run, n - run));
}

}  // namespace ardel::utf8
