#pragma once
// The English messages of our typed JSON decoding, worded as the shell's decoder words them:
// "invalid type: integer `5`, expected a string", "missing field `id`",
// "invalid value: integer `256`, expected u8". One place, so that every command and every
// answer we read reports a bad value the same way.
#include "util/json.hpp"

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace ardel::decode {

// What was found: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string unexpected_text(const Json& v);
std::string invalid_type(const Json& v, std::string_view expected);
std::string invalid_value(const Json& v, std::string_view expected);
std::string missing_field(std::string_view key);
// The text itself, or the decoder's message for anything that is not a string.
std::expected<std::string, std::string> as_string(const Json& v);
// The shortest text of a number that reads back the same, with a decimal point ("1.0").
std::string shortest(double v);

// --- A command's arguments -----------------------------------------------------------------
// "invalid args `KEY` for command `NAME`: CAUSE"; the cause of a missing key is
// "command NAME missing required key KEY", that of a bad value the decoder's English message.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);

// Decoders answer the value or the decoder's message.
template <typename T>
using Decoder = std::function<std::expected<T, std::string>(const Json&)>;

// Takes the value under KEY (null is a value, not a missing key) and decodes it.
template <typename T>
std::expected<T, std::string> read_arg(const Json& args, std::string_view key,
                                       std::string_view command, const Decoder<T>& decode) {
  if (!args.is_object() || !args.contains(key)) {
    return std::unexpected(invalid_args(
        key, command,
        "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  auto value = decode(args.at(std::string(key)));
  if (!value) return std::unexpected(invalid_args(key, command, value.error()));
  return value;
}

}  // namespace ardel::decode
