/*
 * Gives a database test its own folder, a view of the database file through plain SQLite calls,
 * and a bridge that is ready for queries. LoadedBridge registers the migrations, loads the
 * database in its TempDir and sends later statements to the same URL, kDb. A test can then open
 * file() with Raw and compare what is stored with what the bridge answered. Failed SQL is reported
 * to GoogleTest instead of being thrown, so a helper returns a placeholder and the test goes on.
 */
#pragma once
// Shared helpers of the SQL tests: a temporary folder that goes away with the test, a raw
// SQLite connection that looks at a database from outside the bridge, file bytes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/sql/bridge.hpp"
#include "util/json.hpp"

namespace ardel::shell::sql::testing {

// Owns the folder: the destructor deletes it with its contents, so copying is disabled, or one
// copy would remove the folder under the other.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ardel-sql-XXXXXX").string();
    // mkdtemp overwrites the six X in place with a unique name, so it needs a writable buffer, and
    // pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload does not throw on a failed removal; an exception leaving a
    // destructor would end the test program.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A connection of its own to a database file, outside every pool.
class Raw {
 public:
  explicit Raw(const std::filesystem::path& path, bool create = false) {
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Raw() { sqlite3_close_v2(db_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  sqlite3* get() const { return db_; }

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "?");
    }
    sqlite3_free(message);
  }

  // Every row as a list of texts (NULL as "NULL", blobs as their length in bytes).
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // The type is read before the text, because sqlite3_column_text may convert the value and
        // the type is undefined after that.
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_NULL: row.emplace_back("NULL"); break;
          case SQLITE_BLOB:
            row.push_back("blob:" + std::to_string(sqlite3_column_bytes(stmt, i)));
            break;
          default: row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
        }
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::string scalar(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() || r[0].empty() ? std::string("<none>") : r[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
};

inline const std::string kDb(kStoryDatabaseUrl);

// A bridge with the story migrations registered, loaded on a fresh folder.
struct LoadedBridge {
  // Declared before bridge, so the bridge is destroyed first and the folder is removed after it.
  TempDir dir;
  Bridge bridge;
  LoadedBridge() {
    bridge.add_migrations(kDb, story_migrations());
    auto loaded = bridge.load(dir.path(), kDb);
    EXPECT_TRUE(loaded.has_value()) << loaded.error();
  }
  std::filesystem::path file() const { return dir.path() / "ardel.db"; }

  void exec(const std::string& sql, const Json& values = Json::array()) {
    auto done = bridge.execute(kDb, sql, values);
    // ASSERT leaves just this helper, not the calling test, which continues after a failed
    // statement.
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  }
  Json select(const std::string& sql, const Json& values = Json::array()) {
    auto rows = bridge.select(kDb, sql, values);
    EXPECT_TRUE(rows.has_value()) << sql << ": " << rows.error();
    return rows ? *rows : Json();
  }
  std::string error_of(const std::string& sql, const Json& values = Json::array()) {
    auto done = bridge.execute(kDb, sql, values);
    EXPECT_FALSE(done.has_value()) << sql << " was accepted";
    return done ? std::string() : done.error();
  }
};

}  // namespace ardel::shell::sql::testing
