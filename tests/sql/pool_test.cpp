// The connection pool: its bounds, the setting of every connection, the statement cache,
// and how connections leave it.
#include "shell/sql/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "shell/sql/connection.hpp"
#include "support.hpp"

namespace ardel::shell::sql {
namespace {

using namespace std::chrono_literals;
using testing::Raw;
using testing::TempDir;

struct PoolFixture : ::testing::Test {
  TempDir dir;
  std::filesystem::path file = dir.path() / "ardel.db";
  // value_or(false) folds an error into false, and false also stands for a file that was already
  // there, so the set-up passes just when this call created the database.
  void SetUp() override { ASSERT_TRUE(create_database_file(file).value_or(false)); }
};

// Polls a condition that a background thread makes true; fails after a generous bound.
template <typename F>
bool eventually(F&& condition) {
  // A thousand rounds of 5 ms give the other thread at least 5 seconds, with one last look after
  // the final sleep. The condition may run 1001 times, so it has to bear repetition.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// Gives the first column of the first row as text. "<error>" stays when the statement cannot be
// prepared or yields no row, so the caller's comparison fails.
std::string pragma(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  std::string out = "<error>";
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return out;
}

TEST_F(PoolFixture, CreatingTheFileWritesItInWalModeOnce) {
  EXPECT_GT(std::filesystem::file_size(file), 0u);
  EXPECT_EQ(Raw(file).scalar("PRAGMA journal_mode"), "wal");
  // A second call finds the file and leaves it alone.
  auto again = create_database_file(file);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
}

TEST_F(PoolFixture, GivesAtMostTenConnectionsEachSetTheSameWay) {
  Pool pool(file, PoolOptions{.acquire_timeout = 50ms});
  // Keeps the lent connections out of the pool; if they went back at the end of a round, the next
  // round could get the same one and the bound would not be reached.
  std::vector<PooledConnection> held;
  for (int i = 0; i < 10; ++i) {
    auto conn = pool.acquire();
    ASSERT_TRUE(conn.has_value()) << conn.error();
    sqlite3* db = (*conn)->handle();
    // SQLite keeps foreign_keys and busy_timeout per connection, not in the file, so they are
    // asked of each of the ten.
    EXPECT_EQ(pragma(db, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(pragma(db, "PRAGMA busy_timeout"), "5000");
    EXPECT_EQ(pragma(db, "PRAGMA journal_mode"), "wal");
    held.push_back(std::move(*conn));
  }
  EXPECT_EQ(pool.size(), 10u);
  auto eleventh = pool.acquire();
  ASSERT_FALSE(eleventh.has_value());
  EXPECT_EQ(eleventh.error(), "pool timed out while waiting for an open connection");
}

TEST_F(PoolFixture, AWaitingRequestGetsTheFirstConnectionGivenBack) {
  Pool pool(file, PoolOptions{.max_connections = 1, .acquire_timeout = 10s});
  auto only = pool.acquire();
  ASSERT_TRUE(only.has_value());
  sqlite3* handle = (*only)->handle();
  std::promise<void> asking;
  auto waiter = std::async(std::launch::async, [&] {
    // Set before acquire(), so the main thread learns that the waiter runs, not that it is
    // blocked. Either order passes: with one connection allowed, the waiter gets the same handle
    // whether it waited or found it idle.
    asking.set_value();
    auto conn = pool.acquire();
    return conn ? (*conn)->handle() : nullptr;
  });
  asking.get_future().wait();
  { auto give_back = std::move(*only); }
  EXPECT_EQ(waiter.get(), handle);  // the same connection, reused rather than reopened
  EXPECT_EQ(pool.size(), 1u);
}

TEST_F(PoolFixture, ReusesConnectionsAndTheirPreparedStatements) {
  Pool pool(file);
  sqlite3_stmt* first = nullptr;
  {
    auto conn = pool.acquire();
    ASSERT_TRUE(conn.has_value());
    auto stmt = (*conn)->prepare("SELECT 1");
    ASSERT_TRUE(stmt.has_value());
    first = *stmt;
  }
  auto conn = pool.acquire();
  ASSERT_TRUE(conn.has_value());
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_EQ((*conn)->prepare("SELECT 1").value_or(nullptr), first);

  // The cache keeps the 100 most recently used statements.
  for (int i = 0; i < 150; ++i)
    ASSERT_TRUE((*conn)->prepare("SELECT " + std::to_string(i)).has_value());
  // The loop asks for 150 distinct texts, "SELECT 0" to "SELECT 149", and the earlier "SELECT 1"
  // is among them, so 50 had to leave the cache.
  EXPECT_EQ((*conn)->cached_statements(), kStatementCacheSize);
  EXPECT_EQ(kStatementCacheSize, 100u);
}

TEST_F(PoolFixture, ClosesIdleConnections) {
  Pool pool(file, PoolOptions{.idle_timeout = 20ms});
  {
    auto a = pool.acquire();
    auto b = pool.acquire();
    ASSERT_TRUE(a && b);
  }
  EXPECT_TRUE(eventually([&] { return pool.size() == 0; }));
  EXPECT_TRUE(pool.acquire().has_value());  // and opens a new one on demand
}

TEST_F(PoolFixture, ReplacesConnectionsPastTheirLifetime) {
  // A lifetime of nothing: every connection is past it by the time it is given back.
  Pool pool(file, PoolOptions{.max_lifetime = 0ms});
  {
    auto conn = pool.acquire();
    ASSERT_TRUE(conn.has_value());
  }
  EXPECT_EQ(pool.size(), 0u);  // closed when given back, not kept
}

TEST_F(PoolFixture, NeverLendsAConnectionLeftInsideATransaction) {
  Pool pool(file);
  {
    auto conn = pool.acquire();
    ASSERT_TRUE(conn.has_value());
    // IMMEDIATE takes the write lock at once; after a plain BEGIN no lock would be held yet, and
    // the write by the other connection below would prove nothing.
    ASSERT_EQ(sqlite3_exec((*conn)->handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  auto conn = pool.acquire();
  ASSERT_TRUE(conn.has_value());
  EXPECT_NE(sqlite3_get_autocommit((*conn)->handle()), 0);
  EXPECT_EQ(pool.size(), 1u);
  // The abandoned write lock went with the old connection.
  Raw other(file);
  other.exec("CREATE TABLE t (x INTEGER)");
}

TEST_F(PoolFixture, CloseWaitsForConnectionsInUseAndRefusesNewRequests) {
  Pool pool(file);
  auto conn = pool.acquire();
  ASSERT_TRUE(conn.has_value());
  ASSERT_EQ(sqlite3_exec((*conn)->handle(), "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The write has to leave a WAL file now, or its absence at the end would say nothing about
  // close().
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "ardel.db-wal"));
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    pool.close();
    closed = true;
  });
  EXPECT_TRUE(eventually([&] {
    // Until close() has begun, acquire() may still succeed; that connection goes back at the end
    // of the round and the poll tries again.
    auto refused = pool.acquire();
    return !refused && refused.error() == "attempted to acquire a connection on a closed pool";
  }));
  EXPECT_FALSE(closed);  // still waiting for the connection in use
  { auto give_back = std::move(*conn); }
  closer.join();
  EXPECT_EQ(pool.size(), 0u);
  // SQLite deletes the -wal and -shm files when the last connection to a database closes cleanly,
  // so their absence shows that no handle stayed open.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ardel.db-wal"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ardel.db-shm"));
}

TEST_F(PoolFixture, AFileThatCannotBeOpenedFailsWithSqlitesText) {
  Pool pool(dir.path() / "absent.db");
  auto conn = pool.acquire();
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error(), "error returned from database: (code: 14) unable to open database file");
  EXPECT_EQ(pool.size(), 0u);
}

}  // namespace
}  // namespace ardel::shell::sql
