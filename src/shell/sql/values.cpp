/*
 * Carries values between JSON and a prepared SQLite statement. Before the statement is stepped,
 * bind_values walks its parameters by index, reads the wanted position from each name and binds
 * that element of the array. Once a step has produced a row, decode_row turns its columns into one
 * object, choosing the JSON kind by the type SQLite reports for each value. Both stop at the first
 * error and return it as text; parameters bound before a failure stay bound.
 */
#include "shell/sql/values.hpp"

#include "util/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

namespace ardel::shell::sql {
namespace {

// The number of a "$N" or "?N" parameter; nullopt for any other name.
std::optional<std::size_t> parameter_number(std::string_view name) {
  if (name.size() < 2 || (name[0] != '$' && name[0] != '?')) return std::nullopt;
  std::string_view digits = name.substr(1);
  std::size_t n = 0;
  // from_chars stops at the first character that is not a digit, so "$12" gives 12 while "$1a"
  // fails the end test; a number too large for size_t fails through ec. "$0" passes here and is
  // refused by bind_values.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes before returning. That is needed because the text
// from dump_json is a temporary that is gone once bind_one returns.
int bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int bind_one(sqlite3_stmt* stmt, int index, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return sqlite3_bind_null(stmt, index);
    case Json::value_t::string: return bind_text(stmt, index, value.get_ref<const std::string&>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    // A double holds whole numbers exactly only up to 2^53. A column with INTEGER affinity turns a
    // bound 3.0 back into the integer 3.
    case Json::value_t::number_float: return sqlite3_bind_double(stmt, index, value.get<double>());
    case Json::value_t::boolean:
    case Json::value_t::array:
    case Json::value_t::object: return bind_text(stmt, index, dump_json(value));
    default: return SQLITE_MISMATCH;
  }
}

}  // namespace

std::expected<void, std::string> bind_values(sqlite3_stmt* stmt, const Json& values) {
  // Anything but an array counts as no values, which is still enough for a statement without
  // parameters.
  const std::size_t given = values.is_array() ? values.size() : 0;
  // This is the highest parameter index, not the number of parameters written: "?3" alone gives 3,
  // and indexes 1 and 2 have no name, so they are treated like a bare "?" and need values too.
  const int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    const char* raw = sqlite3_bind_parameter_name(stmt, i);
    std::size_t number = static_cast<std::size_t>(i);  // a bare "?" takes its own position
    std::string shown = "?";
    if (raw != nullptr) {
      shown = raw;
      auto n = parameter_number(shown);
      if (!n) {
        return std::unexpected("unsupported parameter " + shown +
                               ": write parameters as $1, $2, ...");
      }
      if (*n == 0)
        return std::unexpected("unsupported parameter " + shown +
                               ": parameters are numbered from 1");
      number = *n;
    }
    // Keeps values.at() below in range; number is at least 1 by now. For "$2, $1", index 1 takes
    // the second value and index 2 the first. Surplus values are ignored.
    if (number > given) {
      return std::unexpected(
          "no value for parameter " + (raw != nullptr ? shown : "?" + std::to_string(i)) + ": " +
          std::to_string(given) + (given == 1 ? " value was given" : " values were given"));
    }
    const Json& value = values.at(number - 1);
    int rc = bind_one(stmt, i, value);
    if (rc != SQLITE_OK) {
      return std::unexpected("cannot bind parameter " + shown + ": " +
                             std::string(sqlite3_errstr(rc)));
    }
  }
  return {};
}

std::expected<Json, std::string> decode_row(sqlite3_stmt* stmt) {
  Json row = Json::object();
  const int count = sqlite3_column_count(stmt);
  for (int i = 0; i < count; ++i) {
    const char* raw_name = sqlite3_column_name(stmt, i);
    if (raw_name == nullptr)
      return std::unexpected(std::string("out of memory while reading a column name"));
    std::string name = raw_name;
    Json value;
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER: value = static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)); break;
      case SQLITE_FLOAT: {
        double d = sqlite3_column_double(stmt, i);
        if (std::isfinite(d)) value = d;  // JSON has no infinity: null otherwise
        break;
      }
      case SQLITE_TEXT: {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        // Asked after sqlite3_column_text, so that the size is that of the UTF-8 form just
        // returned.
        std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        std::string_view bytes = text == nullptr
                                     ? std::string_view{}
                                     : std::string_view(reinterpret_cast<const char*>(text), size);
        if (!utf8::valid(bytes)) {
          return std::unexpected("error occurred while decoding column " + std::to_string(i) +
                                 " (" + dump_json(Json(name)) + "): the text is not valid UTF-8");
        }
        value = std::string(bytes);
        break;
      }
      case SQLITE_BLOB: {
        // SQLite returns a null pointer for a blob of length zero, which becomes an empty list.
        // The bytes 01 ff become [1,255].
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
        std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        value = Json::array();
        for (std::size_t k = 0; k < size && blob != nullptr; ++k) value.push_back(blob[k]);
        break;
      }
      default: break;  // NULL
    }
    // On a repeated name the object keeps the key where it first appeared.
    row[name] = std::move(value);
  }
  return row;
}

}  // namespace ardel::shell::sql
