/*
 * Composes the English error texts for JSON values that do not decode. unexpected_text describes
 * the value found, invalid_type and invalid_value set it against what was expected, and
 * invalid_args wraps such a cause with the argument and command names, as read_arg does last.
 */
#include "util/decode.hpp"

#include <charconv>
#include <cmath>

namespace ardel::decode {

std::string shortest(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "0.0";
  std::string text(buf, end);
  // to_chars writes 1.0 as "1", which would read as an integer, so ".0" is added; "1e+30" already
  // shows a float, and inf or nan stay as they are.
  if (text.find_first_of(".eE") == std::string::npos && std::isfinite(v)) text += ".0";
  return text;
}

std::string unexpected_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return "integer `" + dump_json(v) + "`";
    case Json::value_t::number_float: return "floating point `" + shortest(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + dump_json(v);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Reached by the JSON library's binary and discarded kinds.
    default: return "unsupported value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + unexpected_text(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
  return "invalid value: " + unexpected_text(v) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::expected<std::string, std::string> as_string(const Json& v) {
  // Nothing is converted: a number or null is an error too.
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(cause);
}

}  // namespace ardel::decode
