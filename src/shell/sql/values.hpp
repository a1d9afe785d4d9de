#pragma once
// How the page's JSON values go into SQLite and how rows come back as JSON.
#include <sqlite3.h>

#include <expected>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace ardel::shell::sql {

// Binds values (a JSON array) to the statement's parameters. "$N" (and "?N") takes the
// N-th value whatever the order in which parameters appear in the text, since SQLite
// numbers named parameters by first appearance; a bare "?" takes the value of its own
// position. null binds NULL, text binds TEXT, every number binds as a REAL, and booleans,
// lists and objects bind TEXT holding their compact JSON (keys in the order sent). A
// parameter without a value, or of another form (":name", "@name"), is refused.
std::expected<void, std::string> bind_values(sqlite3_stmt* stmt, const Json& values);

// The current row as an object keyed by column name in column order; a name that occurs
// twice keeps its first place and its last value. Each value is decoded by the storage
// class the row holds: NULL null, INTEGER an integer, REAL a number (null when not
// finite), TEXT text (refused when it is not valid UTF-8), BLOB a list of bytes.
std::expected<Json, std::string> decode_row(sqlite3_stmt* stmt);

}  // namespace ardel::shell::sql
