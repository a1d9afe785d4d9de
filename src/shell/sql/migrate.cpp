/*
 * Turns named SQL scripts into versioned records and brings a database up to date with them,
 * keeping one `_migrations` row per applied version. Records are parsed from file names, sorted
 * and checked for duplicate versions, then handed to the runner, which compares them with the
 * stored rows and applies what is pending. Each pending script and its row share one transaction,
 * so neither is committed without the other. The SHA-384 digest of the script ties a row to its
 * text, and a difference stops the run. Errors travel back as text, and the first one ends the
 * work.
 */
#include "shell/sql/migrate.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>

#include "shell/sql/connection.hpp"
#include "shell/sql/migration_files.hpp"
#include "shell/sql/statement.hpp"

namespace ardel::shell::sql {
namespace {

// The bookkeeping table. Never change its name or its columns: existing databases carry it.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS _migrations (\n"
    "    version BIGINT PRIMARY KEY,\n"
    "    description TEXT NOT NULL,\n"
    "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "    success BOOLEAN NOT NULL,\n"
    "    checksum BLOB NOT NULL,\n"
    "    execution_time BIGINT NOT NULL\n"
    ")";

std::string migrations_error(std::string_view cause) {
  return "while executing migrations: " + std::string(cause);
}

using hash::Sha384;

// Rolls back the open transaction, if SQLite has not already done so itself.
void rollback(sqlite3* db) {
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Shared by the check against the list read up front and the one repeated under the write lock, so
// both refuse in the same words.
std::string modified(std::int64_t version) {
  return "migration " + std::to_string(version) + " was previously applied but has been modified";
}

// The bytes of a BLOB column (none for NULL).
std::string column_bytes(sqlite3_stmt* stmt, int column) {
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come back
  // empty. The bytes are copied because the pointer dies with the next step of the statement.
  const void* blob = sqlite3_column_blob(stmt, column);
  if (blob == nullptr) return {};
  return std::string(static_cast<const char*>(blob),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

bool same_checksum(std::string_view stored, const Sha384& checksum) {
  // The size goes first: memcmp would otherwise read past a shorter stored value. An empty one
  // therefore never matches.
  return stored.size() == checksum.size() &&
         std::memcmp(stored.data(), checksum.data(), checksum.size()) == 0;
}

// Must be called with no transaction open, since SQLite refuses a nested BEGIN. Success also
// covers the case where the version turns out to be recorded already with the same digest; the
// script is then not run.
std::expected<void, std::string> apply(sqlite3* db, const MigrationRecord& m,
                                       const Sha384& checksum) {
  // The write lock is taken at the start, and the version looked up again under it: another
  // instance of the program on the same file may have applied it since the list was read.
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(migrations_error(database_error(db)));
  }
  std::optional<std::string> stored;
  // Starts as an error so that a failed prepare or bind, which never reaches the step, ends in the
  // failure branch below.
  int rc = SQLITE_ERROR;
  {
    auto recorded = Statement::prepare(db, "SELECT checksum FROM _migrations WHERE version = ?1");
    if (recorded && sqlite3_bind_int64(recorded->get(), 1, m.version) == SQLITE_OK) {
      rc = sqlite3_step(recorded->get());
    }
    if (rc == SQLITE_ROW) stored = column_bytes(recorded->get(), 0);
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    // Read before the rollback, which runs a statement of its own and would replace the
    // connection's error message.
    std::string cause = database_error(db);
    rollback(db);
    return std::unexpected(migrations_error(cause));
  }
  if (stored) {
    rollback(db);
    if (!same_checksum(*stored, checksum)) return std::unexpected(modified(m.version));
    return {};
  }
  // Started once the write lock is held, so time spent waiting for another instance is not
  // counted.
  auto start = std::chrono::steady_clock::now();
  if (sqlite3_exec(db, m.sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db);
    rollback(db);
    return std::unexpected("while executing migration " + std::to_string(m.version) + ": " +
                           message);
  }
  {
    // The row goes in with -1 as its time, because the duration is not known until the commit is
    // over.
    auto insert = Statement::prepare(
        db,
        "INSERT INTO _migrations (version, description, success, checksum, execution_time) "
        "VALUES (?1, ?2, TRUE, ?3, -1)");
    bool done =
        insert && sqlite3_bind_int64(insert->get(), 1, m.version) == SQLITE_OK &&
        sqlite3_bind_text(insert->get(), 2, m.description.data(),
                          static_cast<int>(m.description.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_bind_blob(insert->get(), 3, checksum.data(), static_cast<int>(checksum.size()),
                          SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(insert->get()) == SQLITE_DONE;
    if (!done) {
      std::string cause = database_error(db);
      rollback(db);
      return std::unexpected(migrations_error(cause));
    }
  }
  // A failed COMMIT can leave the transaction open, and the next BEGIN on this connection would
  // then fail; hence the rollback.
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string cause = database_error(db);
    rollback(db);
    return std::unexpected(migrations_error(cause));
  }
  // Written after the commit, as its own statement: the duration covers the script and the
  // commit.
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start);
  auto update = Statement::prepare(db, "UPDATE _migrations SET execution_time = ?1 WHERE version = ?2");
  bool done = update && sqlite3_bind_int64(update->get(), 1, elapsed.count()) == SQLITE_OK &&
              sqlite3_bind_int64(update->get(), 2, m.version) == SQLITE_OK &&
              sqlite3_step(update->get()) == SQLITE_DONE;
  // The migration is already committed here: a failure leaves -1 in the row, and the next run
  // takes the version as applied.
  if (!done) return std::unexpected(migrations_error(database_error(db)));
  return {};
}

}  // namespace

// For example, "0007_add_notes.sql" gives the stem "0007_add_notes", its first underscore at 4,
// version 7 and the description "add notes".
std::expected<MigrationRecord, std::string> migration_from_file(std::string_view name,
                                                                std::string_view bytes) {
  auto bad = [&] {
    return std::unexpected("the migration file name " + std::string(name) +
                           " is not of the form NNNN_description.sql");
  };
  constexpr std::string_view kSuffix = ".sql";
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return bad();
  std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  std::size_t underscore = stem.find('_');
  // Refuses a stem with no number before the underscore, no underscore, or nothing after it, as in
  // "0007_".
  if (underscore == 0 || underscore == std::string_view::npos || underscore + 1 == stem.size())
    return bad();
  std::int64_t version = 0;
  auto [end, ec] = std::from_chars(stem.data(), stem.data() + underscore, version);
  // from_chars stops at the first non-digit, so "12a_x" leaves end short of the underscore; a
  // number too large for 64 bits sets ec. It accepts a minus sign, which the last test catches
  // along with zero.
  if (ec != std::errc{} || end != stem.data() + underscore || version <= 0) return bad();
  // The script goes to SQLite as a C string: a NUL byte would silently cut it short.
  if (bytes.find('\0') != std::string_view::npos) {
    return std::unexpected("the migration file " + std::string(name) + " holds a NUL byte");
  }
  MigrationRecord record;
  record.version = version;
  record.description = std::string(stem.substr(underscore + 1));
  std::replace(record.description.begin(), record.description.end(), '_', ' ');
  record.sql = std::string(bytes);
  return record;
}

MigrationList story_migrations() {
  std::vector<MigrationRecord> out;
  for (const auto& file : generated::migration_files()) {
    auto record = migration_from_file(file.name, file.bytes);
    if (!record) return std::unexpected(record.error());
    out.push_back(std::move(*record));
  }
  // Sorted by number, as names without padding order differently: "10_b.sql" comes before
  // "9_a.sql".
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.version < b.version; });
  // After the sort equal versions are neighbours, so comparing each with the one before finds
  // them, even when the names differ, as "7_a.sql" and "0007_b.sql" do.
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (out[i].version == out[i - 1].version) {
      return std::unexpected("two migration files carry version " + std::to_string(out[i].version));
    }
  }
  return out;
}

// Pending migrations run in the order of the vector, which is not sorted here: the caller must
// pass it in version order.
std::expected<void, std::string> run_migrations(sqlite3* db,
                                                const std::vector<MigrationRecord>& migrations) {
  if (sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(migrations_error(database_error(db)));
  }

  // A row left with success false means a migration ran only in part outside of our
  // transactions: its effects cannot be told apart, so a person must repair it.
  {
    auto dirty = Statement::prepare(
        db, "SELECT version FROM _migrations WHERE success = FALSE ORDER BY version LIMIT 1");
    if (!dirty) return std::unexpected(migrations_error(dirty.error()));
    int rc = sqlite3_step(dirty->get());
    if (rc == SQLITE_ROW) {
      return std::unexpected("migration " + std::to_string(sqlite3_column_int64(dirty->get(), 0)) +
                             " is partially applied; fix and remove row from `_migrations` table");
    }
    if (rc != SQLITE_DONE) return std::unexpected(migrations_error(database_error(db)));
  }

  std::map<std::int64_t, std::string> applied;  // version -> checksum bytes
  {
    auto list = Statement::prepare(db, "SELECT version, checksum FROM _migrations ORDER BY version");
    if (!list) return std::unexpected(migrations_error(list.error()));
    int rc;
    while ((rc = sqlite3_step(list->get())) == SQLITE_ROW) {
      // Copied into the map so that the statement is finished with before a migration starts to
      // change the database.
      applied[sqlite3_column_int64(list->get(), 0)] = column_bytes(list->get(), 1);
    }
    if (rc != SQLITE_DONE) return std::unexpected(migrations_error(database_error(db)));
  }

  // A version we do not know was written by a newer program: its schema is not ours.
  for (const auto& [version, checksum] : applied) {
    bool known = std::any_of(migrations.begin(), migrations.end(),
                             [v = version](const MigrationRecord& m) { return m.version == v; });
    if (!known) {
      return std::unexpected("migration " + std::to_string(version) +
                             " was previously applied but is missing in the resolved migrations");
    }
  }

  for (const auto& m : migrations) {
    Sha384 checksum = hash::sha384(m.sql);
    auto it = applied.find(m.version);
    if (it != applied.end()) {
      if (!same_checksum(it->second, checksum)) return std::unexpected(modified(m.version));
      continue;
    }
    // Stops at the first failure, but earlier migrations stay committed: if 2 of 1, 2, 3 fails, 1
    // keeps its row and the next run resumes at 2.
    if (auto done = apply(db, m, checksum); !done) return done;
  }
  return {};
}

}  // namespace ardel::shell::sql
