/*
 * Compiles SQL text into a statement handle and moves that handle between owners, leaving the
 * source empty so each statement is finalized once.
 */
#include "shell/sql/statement.hpp"

#include "shell/sql/connection.hpp"

#include <climits>
#include <utility>

namespace ardel::shell::sql {

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Finalizing null does nothing, so an empty target needs no test.
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

std::expected<Statement, std::string> Statement::prepare(sqlite3* db, std::string_view sql,
                                                         const char** tail, unsigned flags) {
  // SQLite takes the length as an int; without this limit the cast below could wrap.
  if (sql.size() >= static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(std::string("the query is too long"));
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, tail) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(database_error(db));
  }
  return Statement(stmt);
}

}  // namespace ardel::shell::sql
