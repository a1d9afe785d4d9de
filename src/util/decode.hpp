#pragma once
// The English messages of our typed JSON decoding, worded as the shell's decoder words them:
// "invalid type: integer `5`, expected a string", "missing field `id`",
// "invalid value: integer `256`, expected u8". One place, so that every command and every
// answer we read reports a bad value the same way.
#include "util/json.hpp"

#include <string>
#include <string_view>

namespace ardel::decode {

// What was found: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string unexpected_text(const Json& v);
std::string invalid_type(const Json& v, std::string_view expected);
std::string invalid_value(const Json& v, std::string_view expected);
std::string missing_field(std::string_view key);
// The shortest text of a number that reads back the same, with a decimal point ("1.0").
std::string shortest(double v);

}  // namespace ardel::decode
