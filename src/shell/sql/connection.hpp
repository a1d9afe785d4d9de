#pragma once
// One SQLite connection of a pool, set up the same way every time it is opened, with its
// cache of prepared statements.
#include "shell/sql/statement.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ardel::shell::sql {

// "error returned from database: (code: N) MESSAGE": SQLite's extended result code and
// its own message for the connection's last failure.
std::string database_error(sqlite3* db);

// How long a statement waits on a locked database before it fails as busy.
inline constexpr int kBusyTimeoutMs = 5000;
// Prepared statements kept per connection; the least recently used one goes first.
inline constexpr std::size_t kStatementCacheSize = 100;

// Creates a missing (or still empty) database file in WAL journal mode (the mode is stored
// in the file, so every later connection uses it). An existing database is left untouched.
// Answers whether the file was created.
std::expected<bool, std::string> create_database_file(const std::filesystem::path& path);

// The pragmas the page's statements may read (never set): what the page and the bridge look
// at to check a connection.
inline constexpr std::string_view kReadablePragmas[] = {"busy_timeout", "foreign_keys", "journal_mode"};

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens an existing database file for reading and writing, with foreign keys enforced,
  // a busy timeout of 5 s and the statement cache. No other setting is applied: the
  // journal mode is the file's own.
  //
  // The page's statements do only what the page needs: the connection is defensive (no
  // writable schema, nothing that can corrupt the file), and an authorizer refuses ATTACH,
  // DETACH, VACUUM (which attaches its target) and every PRAGMA but reading those above, so
  // that no statement copies the database elsewhere, breaks it for good or changes a
  // setting that would stay with the pooled connection.
  static std::expected<std::unique_ptr<Connection>, std::string> open(
      const std::filesystem::path& path);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }
  Clock::time_point created() const { return created_; }

  // The prepared statement for sql, from the cache or newly prepared. The text must hold
  // exactly one statement: an empty text, or SQL left over after the first statement, is
  // refused. The statement stays owned by the cache; the caller resets it and clears its
  // bindings after use.
  std::expected<sqlite3_stmt*, std::string> prepare(std::string_view sql);

  std::size_t cached_statements() const { return order_.size(); }

  // The connection's last failure as database_error words it; for a statement the limits
  // above refused, followed by what was refused.
  std::string last_error() const;

  // Lifts the limits for the bridge's own statements (the migrations) until set back.
  void set_trusted(bool trusted) { trusted_ = trusted; }

 private:
  explicit Connection(sqlite3* db) : db_(db), created_(Clock::now()) {}
  void clear_cache();
  static int authorize(void* self, int action, const char* first, const char* second, const char*,
                       const char*) noexcept;

  sqlite3* db_;
  Clock::time_point created_;
  bool trusted_ = false;
  std::string refused_;  // what the authorizer refused last
  // Most recently used first.
  std::list<std::pair<std::string, Statement>> order_;
  std::unordered_map<std::string_view, decltype(order_)::iterator> index_;
};

}  // namespace ardel::shell::sql
