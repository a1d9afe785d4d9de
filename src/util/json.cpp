#include "util/json.hpp"

#include <cstring>

namespace ardel {
namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";

// The value of the four hexadecimal digits at `at`, or -1.
long hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    value = value * 16 + digit;
  }
  return value;
}

bool is_high(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> mend_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // text before this offset is already in `out`
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const void* found = std::memchr(text.data() + i, '\\', n - i);
    if (found == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    // Escapes are read pairwise, so the "u" of an escaped backslash ("\\u") starts none.
    if (i + 1 >= n || text[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const long unit = hex4(text, i + 2);
    if (!is_high(unit) && !is_low(unit)) {
      i += 2;  // an ordinary escape, or a broken one the parser will refuse
      continue;
    }
    if (is_high(unit) && i + 7 < n && text[i + 6] == '\\' && text[i + 7] == 'u' && is_low(hex4(text, i + 8))) {
      i += 12;  // a well-formed pair
      continue;
    }
    if (!out) {
      out.emplace();
      out->reserve(text.size());
    }
    out->append(text.substr(copied, i - copied));
    out->append(kReplacementEscape);
    i += 6;
    copied = i;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

std::expected<Json, JsonFault> read_json(std::string_view text) {
  const auto mended = mend_lone_surrogates(text);
  const std::string_view input = mended ? std::string_view(*mended) : text;
  // The parser itself is not recursive; the callback keeps what it builds within the limit
  // (a value started deeper is discarded at once, and the text is refused).
  bool too_deep = false;
  const Json::parser_callback_t limit = [&too_deep](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  Json value = Json::parse(input.begin(), input.end(), limit, false);
  if (too_deep) return std::unexpected(JsonFault::TooDeep);
  if (value.is_discarded()) return std::unexpected(JsonFault::Invalid);
  return value;
}

}  // namespace ardel
