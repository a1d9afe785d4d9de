#pragma once
// The SQL bridge: the page opens a database by URL and runs one statement per call on it.
//
// Every operation blocks its caller while it works and is safe to call from several
// threads at once; the facility runs them on worker threads, never on the window's thread.
// Failures are texts that carry SQLite's own message.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/sql/migrate.hpp"
#include "shell/sql/pool.hpp"
#include "util/json.hpp"

namespace ardel::shell::sql {

// The story database, as the page names it.
inline constexpr std::string_view kStoryDatabaseUrl = "sqlite:ardel.db";

struct ExecuteResult {
  std::uint64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

// The file name of a URL "sqlite:" + a plain database file name of ours: letters, digits,
// ".", "-" and "_", ending in ".db" and not beginning with "." ("ardel.db"), so that it
// always lands in the configuration folder and never names another file of SQLite's
// ("ardel.db-wal"), an in-memory database (":memory:") or a URI ("?mode=..."); an error text
// for any other URL.
std::expected<std::string, std::string> database_file_name(std::string_view url);

// The database file of url in dir: dir must be absolute (an unknown folder would put the
// database wherever the process happens to run); the load's error texts otherwise.
std::expected<std::filesystem::path, std::string> database_path(const std::filesystem::path& dir,
                                                                std::string_view url);

// A load's failure as the page receives it, naming the file: "cannot open the database file "
// + the path as a JSON string + ": " + the cause.
std::string cannot_open_text(const std::filesystem::path& file, std::string_view cause);

class Bridge {
 public:
  explicit Bridge(PoolOptions options = {}) : options_(options) {}
  ~Bridge() { close_all(); }
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Registers the migrations to apply at the first successful load of url in this
  // process. An error (a broken list) makes that load fail with it.
  void add_migrations(std::string url, MigrationList migrations);

  // Opens url's file in dir (both created when missing; a new file is in WAL mode), opens
  // a new pool for it in place of any earlier one (closed as Pool::close does, so a
  // statement that never ends does not hold the load) and applies the pending migrations
  // registered for it before answering the URL. The registered list is given up only once
  // the migrator has succeeded, so a failed migration is tried again by the next load.
  std::expected<std::string, std::string> load(const std::filesystem::path& dir,
                                               std::string_view url);

  // Runs one statement; answers the rows it changed and the connection's last inserted id.
  std::expected<ExecuteResult, std::string> execute(std::string_view db, std::string_view query,
                                                    const Json& values);

  // Runs one statement; answers its rows as objects.
  std::expected<Json, std::string> select(std::string_view db, std::string_view query,
                                          const Json& values);

  // Closes db's pool, or every pool when db is absent, waiting for the statements in
  // progress a short while and then interrupting them (see Pool::close). Answers whether
  // something was loaded under that name.
  bool close(std::optional<std::string_view> db);

  // Closes every pool and refuses any later load (the application is exiting).
  void close_all();

  // The pool currently serving db (tests).
  std::shared_ptr<Pool> pool(std::string_view db) const;

 private:
  std::expected<std::shared_ptr<Pool>, std::string> find(std::string_view db) const;
  template <typename Run>
  auto with_statement(std::string_view db, std::string_view query, const Json& values, Run&& run) const
      -> decltype(run(std::declval<Connection&>(), nullptr));

  const PoolOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Pool>, std::less<>> pools_;
  std::map<std::string, MigrationList, std::less<>> registry_;
  bool shut_ = false;
  // Held while a database file is created and across a whole migration run, so two loads
  // of one URL never create or migrate at once, and the second sees the list gone once the
  // first has succeeded.
  std::mutex migrate_mutex_;
};

}  // namespace ardel::shell::sql
