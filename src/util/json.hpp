#pragma once
// JSON helpers shared by every module. Key order is visible in what we send (answers,
// events, request bodies, values bound into SQL), so everything uses ordered_json.
// Outside text may carry invalid UTF-8: dumping replaces it, parsing never throws.
//
// Reading outside JSON goes through read_json, the one reading path:
// - a "\uXXXX" escape of a lone surrogate (half of a pair, as JavaScript strings may hold
//   and JSON.stringify writes them) reads as U+FFFD; well-formed pairs are unchanged;
// - nothing nests deeper than kMaxJsonDepth: copying, dumping and binding a value are
//   recursive, so a deeper text is refused rather than read.
#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ardel {

using Json = nlohmann::ordered_json;

// Arrays and objects nest at most this many levels (the top-level value is level 1).
inline constexpr int kMaxJsonDepth = 256;

enum class JsonFault {
  Invalid,  // not one JSON value (or invalid UTF-8)
  TooDeep,  // nests deeper than kMaxJsonDepth
};

// Serialises without ever throwing: invalid UTF-8 becomes U+FFFD.
inline std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Parses without exceptions, as the header says.
std::expected<Json, JsonFault> read_json(std::string_view text);

// read_json when the reason of a refusal does not matter.
inline std::optional<Json> parse_json(std::string_view text) {
  auto value = read_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The text with every escape of a lone surrogate replaced by "\ufffd", or nullopt when it
// holds none (the common case: nothing is copied).
std::optional<std::string> mend_lone_surrogates(std::string_view text);

}  // namespace ardel
