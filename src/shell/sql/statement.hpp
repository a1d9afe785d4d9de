#pragma once
// A prepared SQLite statement owned by exactly one handle: finalized when the handle goes.
#include <sqlite3.h>

#include <expected>
#include <string>
#include <string_view>

namespace ardel::shell::sql {

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  // The first statement of `sql`; the error is the connection's message. `tail` (when
  // given) receives where the text after it begins. An empty text gives an empty handle.
  static std::expected<Statement, std::string> prepare(sqlite3* db, std::string_view sql,
                                                       const char** tail = nullptr,
                                                       unsigned flags = 0);

  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace ardel::shell::sql
