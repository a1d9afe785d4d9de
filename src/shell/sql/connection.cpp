#include "shell/sql/connection.hpp"

#include "util/utf8.hpp"

#include <new>
#include <system_error>

namespace ardel::shell::sql {
namespace {

std::string open_error(sqlite3* db, int rc) {
  if (db != nullptr) return database_error(db);
  return "error returned from database: (code: " + std::to_string(rc) + ") " + sqlite3_errstr(rc);
}

// A handle that has not become a Connection yet: closed when its setup fails.
using RawHandle = std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)>;

// Opens the file with extended result codes and the busy timeout.
std::expected<RawHandle, std::string> open_handle(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  RawHandle raw(db, sqlite3_close_v2);
  if (rc != SQLITE_OK) return std::unexpected(open_error(db, rc));
  sqlite3_extended_result_codes(db, 1);
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) {
    return std::unexpected(database_error(db));
  }
  return raw;
}

// The start of the SQL that follows the first statement, to show in the refusal.
std::string excerpt(std::string_view rest) {
  std::size_t start = rest.find_first_not_of(" \t\r\n");
  rest = start == std::string_view::npos ? std::string_view{} : rest.substr(start);
  constexpr std::size_t kMax = 60;
  const std::size_t cut = utf8::boundary(rest, kMax);
  if (cut == rest.size()) return std::string(rest);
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

  auto raw = open_handle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!raw) return std::unexpected(raw.error());
  sqlite3* db = raw->get();
  // Switching an empty database to WAL writes its first page, so the mode is in the file
  // from its creation on.
  std::string mode;
  {
    auto stmt = Statement::prepare(db, "PRAGMA journal_mode = WAL");
    if (!stmt) return std::unexpected(stmt.error());
    int rc = sqlite3_step(stmt->get());
    if (rc != SQLITE_ROW) return std::unexpected(database_error(db));
    const unsigned char* text = sqlite3_column_text(stmt->get(), 0);
    if (text != nullptr) mode = reinterpret_cast<const char*>(text);
  }
  if (mode != "wal") {
    return std::unexpected("cannot create " + path.string() + " in WAL journal mode (mode " + mode +
                           ")");
  }
  int rc = sqlite3_close(raw->release());
  if (rc != SQLITE_OK) return std::unexpected(open_error(nullptr, rc));
  return true;
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(
    const std::filesystem::path& path) {
  auto raw = open_handle(path, SQLITE_OPEN_READWRITE);
  if (!raw) return std::unexpected(raw.error());
  sqlite3* db = raw->get();
  if (sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(database_error(db));
  }
  // The pragma is silently ignored by a SQLite built without foreign keys: make sure the
  // cascades of the schema really hold on this connection.
  int enforced = 0;
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, -1, &enforced) != SQLITE_OK ||
      enforced != 1) {
    return std::unexpected(std::string("cannot enable foreign keys on the connection"));
  }
  int defensive = 0;
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) != SQLITE_OK || defensive != 1) {
    return std::unexpected(std::string("cannot make the connection defensive"));
  }
  std::unique_ptr<Connection> conn(new Connection(raw->release()));
  if (sqlite3_set_authorizer(conn->db_, &Connection::authorize, conn.get()) != SQLITE_OK) {
    return std::unexpected(database_error(conn->db_));
  }
  return conn;
}

int Connection::authorize(void* self, int action, const char* first, const char* second, const char*,
                          const char*) noexcept try {
  auto* conn = static_cast<Connection*>(self);
  if (conn->trusted_) return SQLITE_OK;
  switch (action) {
    case SQLITE_ATTACH:
      conn->refused_ = "ATTACH (and VACUUM, which attaches its target)";
      return SQLITE_DENY;
    case SQLITE_DETACH:
      conn->refused_ = "DETACH";
      return SQLITE_DENY;
    case SQLITE_PRAGMA: {
      const std::string_view name = first != nullptr ? first : "";
      if (second == nullptr) {
        for (auto readable : kReadablePragmas) {
          if (name == readable) return SQLITE_OK;
        }
      }
      conn->refused_ = "PRAGMA " + std::string(name) + (second != nullptr ? " = " + std::string(second) : "");
      return SQLITE_DENY;
    }
    default:
      return SQLITE_OK;
  }
} catch (const std::bad_alloc&) {
  // Nothing may leave a callback of SQLite's: without memory to say why, the statement is
  // refused all the same.
  return SQLITE_DENY;
}

std::string Connection::last_error() const {
  const int code = sqlite3_extended_errcode(db_);
  if ((code & 0xff) != SQLITE_AUTH || refused_.empty()) return database_error(db_);
  // SQLite words a refusal differently at preparation and while running (VACUUM): one text.
  return "error returned from database: (code: " + std::to_string(code) + ") not authorized: " + refused_ +
         " is not allowed through the database bridge";
}

Connection::~Connection() {
  clear_cache();
  // Every statement is finalized, so the close succeeds; the last connection to a WAL
  // database checkpoints it and removes the -wal and -shm files.
  if (sqlite3_close(db_) != SQLITE_OK) sqlite3_close_v2(db_);
}

void Connection::clear_cache() {
  index_.clear();
  order_.clear();
}

std::expected<sqlite3_stmt*, std::string> Connection::prepare(std::string_view sql) {
  if (auto it = index_.find(sql); it != index_.end()) {
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second.get();
  }
  const char* tail = nullptr;
  auto stmt = Statement::prepare(db_, sql, &tail, SQLITE_PREPARE_PERSISTENT);
  if (!stmt) return std::unexpected(last_error());
  if (!*stmt) return std::unexpected(std::string("the query holds no SQL statement"));

  // One statement per call: whatever follows the first one must be blanks, comments or
  // empty statements. Anything else is refused rather than silently ignored.
  const char* end = sql.data() + sql.size();
  const char* rest = tail;
  while (rest != nullptr && rest < end) {
    const char* next = nullptr;
    auto extra = Statement::prepare(db_, std::string_view(rest, static_cast<std::size_t>(end - rest)), &next);
    if (!extra || *extra) {
      return std::unexpected(
          "only one statement per call is allowed; SQL left over after the first statement: " +
          excerpt(std::string_view(tail, static_cast<std::size_t>(end - tail))));
    }
    if (next == rest) break;
    rest = next;
  }

  order_.emplace_front(std::string(sql), std::move(*stmt));
  index_.emplace(std::string_view(order_.front().first), order_.begin());
  while (order_.size() > kStatementCacheSize) {
    index_.erase(std::string_view(order_.back().first));
    order_.pop_back();
  }
  return order_.front().second.get();
}

}  // namespace ardel::shell::sql
