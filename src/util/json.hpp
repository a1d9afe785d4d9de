#pragma once
// JSON helpers shared by every module. Key order is visible in what we send (answers,
// events, request bodies, values bound into SQL), so everything uses ordered_json.
// Outside text may carry invalid UTF-8: dumping replaces it, parsing never throws.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace ardel {

using Json = nlohmann::ordered_json;

// Serialises without ever throwing: invalid UTF-8 becomes U+FFFD.
inline std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Parses without exceptions; nullopt when the text is not one JSON value.
inline std::optional<Json> parse_json(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace ardel
