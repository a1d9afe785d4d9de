#include "shell/sql/connection.hpp"

#include <climits>
#include <system_error>

namespace ardel::shell::sql {
namespace {

// Closes a handle that never became a Connection (creation of the file, failed setup).
struct RawHandle {
  sqlite3* db = nullptr;
  ~RawHandle() {
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

std::string open_error(sqlite3* db, int rc) {
  if (db != nullptr) return database_error(db);
  return "error returned from database: (code: " + std::to_string(rc) + ") " + sqlite3_errstr(rc);
}

// The start of the SQL that follows the first statement, to show in the refusal.
std::string excerpt(std::string_view rest) {
  std::size_t start = rest.find_first_not_of(" \t\r\n");
  rest = start == std::string_view::npos ? std::string_view{} : rest.substr(start);
  constexpr std::size_t kMax = 60;
  if (rest.size() <= kMax) return std::string(rest);
  std::size_t cut = kMax;
  // Never cut a UTF-8 sequence in two.
  while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
  return std::string(rest.substr(0, cut)) + "…";
}

}  // namespace

std::string database_error(sqlite3* db) {
  return "error returned from database: (code: " + std::to_string(sqlite3_extended_errcode(db)) +
         ") " + sqlite3_errmsg(db);
}

std::expected<bool, std::string> create_database_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected("cannot read " + path.string() + ": " + ec.message());
  }
  if (std::filesystem::exists(status)) {
    // An empty file holds no database yet (SQLite writes the first page when the journal
    // mode is set): it is what a creation that failed half-way leaves, so it is set up as a
    // new one rather than opened in the default journal mode for good.
    if (!std::filesystem::is_regular_file(status)) return false;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected("cannot read " + path.string() + ": " + ec.message());
    if (size > 0) return false;
  }

  RawHandle raw;
  int rc =
      sqlite3_open_v2(path.c_str(), &raw.db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(open_error(raw.db, rc));
  sqlite3_extended_result_codes(raw.db, 1);
  if (sqlite3_busy_timeout(raw.db, kBusyTimeoutMs) != SQLITE_OK) {
    return std::unexpected(database_error(raw.db));
  }
  // Switching an empty database to WAL writes its first page, so the mode is in the file
  // from its creation on.
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(raw.db, "PRAGMA journal_mode = WAL", -1, &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(database_error(raw.db));
  }
  rc = sqlite3_step(stmt);
  std::string mode;
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    if (text != nullptr) mode = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) return std::unexpected(database_error(raw.db));
  if (mode != "wal") {
    return std::unexpected("cannot create " + path.string() + " in WAL journal mode (mode " + mode +
                           ")");
  }
  rc = sqlite3_close(raw.db);
  raw.db = nullptr;
  if (rc != SQLITE_OK) return std::unexpected(open_error(nullptr, rc));
  return true;
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(
    const std::filesystem::path& path) {
  RawHandle raw;
  int rc =
      sqlite3_open_v2(path.c_str(), &raw.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(open_error(raw.db, rc));
  sqlite3_extended_result_codes(raw.db, 1);
  if (sqlite3_busy_timeout(raw.db, kBusyTimeoutMs) != SQLITE_OK) {
    return std::unexpected(database_error(raw.db));
  }
  if (sqlite3_exec(raw.db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(database_error(raw.db));
  }
  // The pragma is silently ignored by a SQLite built without foreign keys: make sure the
  // cascades of the schema really hold on this connection.
  int enforced = 0;
  if (sqlite3_db_config(raw.db, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &enforced) != SQLITE_OK ||
      enforced != 1) {
    return std::unexpected(std::string("cannot enable foreign keys on the connection"));
  }
  std::unique_ptr<Connection> conn(new Connection(raw.db));
  raw.db = nullptr;
  return conn;
}

Connection::~Connection() {
  clear_cache();
  // Every statement is finalized, so the close succeeds; the last connection to a WAL
  // database checkpoints it and removes the -wal and -shm files.
  if (sqlite3_close(db_) != SQLITE_OK) sqlite3_close_v2(db_);
}

void Connection::clear_cache() {
  index_.clear();
  for (auto& [sql, stmt] : order_) sqlite3_finalize(stmt);
  order_.clear();
}

std::expected<sqlite3_stmt*, std::string> Connection::prepare(std::string_view sql) {
  if (auto it = index_.find(sql); it != index_.end()) {
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }
  if (sql.size() >= static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(std::string("the query is too long"));
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, &tail) != SQLITE_OK) {
    return std::unexpected(database_error(db_));
  }
  if (stmt == nullptr) return std::unexpected(std::string("the query holds no SQL statement"));

  // One statement per call: whatever follows the first one must be blanks, comments or
  // empty statements. Anything else is refused rather than silently ignored.
  const char* end = sql.data() + sql.size();
  const char* rest = tail;
  while (rest != nullptr && rest < end) {
    sqlite3_stmt* extra = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db_, rest, static_cast<int>(end - rest), &extra, &next);
    if (rc != SQLITE_OK || extra != nullptr) {
      sqlite3_finalize(extra);
      sqlite3_finalize(stmt);
      return std::unexpected(
          "only one statement per call is allowed; SQL left over after the first statement: " +
          excerpt(std::string_view(tail, static_cast<std::size_t>(end - tail))));
    }
    if (next == rest) break;
    rest = next;
  }

  order_.emplace_front(std::string(sql), stmt);
  index_.emplace(std::string_view(order_.front().first), order_.begin());
  while (order_.size() > kStatementCacheSize) {
    index_.erase(std::string_view(order_.back().first));
    sqlite3_finalize(order_.back().second);
    order_.pop_back();
  }
  return stmt;
}

}  // namespace ardel::shell::sql
