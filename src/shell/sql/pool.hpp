#pragma once
// A pool of connections to one database file, shared by the worker threads of the bridge.
//
// Connections are opened on demand (none is kept at minimum) up to a maximum; a request
// waits a bounded time for one to come free; idle and old connections are closed by a
// reaper thread so that a long session does not keep stale handles; a connection is tested
// before it is handed out.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "shell/sql/connection.hpp"

namespace ardel::shell::sql {

struct PoolOptions {
  std::size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);
  // How long a close lets the statements in progress end by themselves before it
  // interrupts them.
  std::chrono::milliseconds close_grace = std::chrono::seconds(2);
};

class Pool;

// A connection taken from a pool; it goes back when this handle goes.
class PooledConnection {
 public:
  PooledConnection(Pool* pool, std::unique_ptr<Connection> conn)
      : pool_(pool), conn_(std::move(conn)) {}
  ~PooledConnection();
  PooledConnection(PooledConnection&& other) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) = delete;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }

 private:
  Pool* pool_;
  std::unique_ptr<Connection> conn_;
};

class Pool {
 public:
  Pool(std::filesystem::path path, PoolOptions options = {});
  // Closes the pool (see close).
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // A free connection, or a new one while fewer than the maximum are open, or the first one
  // given back within the acquire timeout.
  std::expected<PooledConnection, std::string> acquire();

  // Refuses every later acquire, wakes the waiting ones, closes the idle connections and
  // waits until those in use have been given back and closed. A statement still running
  // after the close grace is interrupted (it fails with SQLite's "interrupted"), so a close
  // never waits for ever. Idempotent.
  void close();

  // Connections open now, in use or idle (for tests and diagnostics).
  std::size_t size() const;
  // Connections lent out now (for tests and diagnostics).
  std::size_t in_use() const;

 private:
  friend class PooledConnection;
  using Clock = std::chrono::steady_clock;
  struct Idle {
    std::unique_ptr<Connection> conn;
    Clock::time_point since;
  };

  void release(std::unique_ptr<Connection> conn);
  bool expired(const Idle& idle, Clock::time_point now) const;
  void reap();

  const std::filesystem::path path_;
  const PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable available_;  // a connection came back, a slot freed, or closed
  std::condition_variable reaper_wake_;
  std::deque<Idle> idle_;  // most recently given back at the back
  std::size_t open_ = 0;   // connections open or being opened
  std::set<sqlite3*> lent_;  // the handles of the connections in use
  bool closed_ = false;
  std::thread reaper_;
};

}  // namespace ardel::shell::sql
