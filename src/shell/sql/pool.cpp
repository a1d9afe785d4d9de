#include "shell/sql/pool.hpp"

#include <algorithm>
#include <vector>

namespace ardel::shell::sql {

PooledConnection::~PooledConnection() {
  if (conn_ != nullptr) pool_->release(std::move(conn_));
}

Pool::Pool(std::filesystem::path path, PoolOptions options)
    : path_(std::move(path)), options_(options), reaper_([this] { reap(); }) {}

Pool::~Pool() { close(); }

bool Pool::expired(const Idle& idle, Clock::time_point now) const {
  return now - idle.since >= options_.idle_timeout ||
         now - idle.conn->created() >= options_.max_lifetime;
}

std::expected<PooledConnection, std::string> Pool::acquire() {
  const auto deadline = Clock::now() + options_.acquire_timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closed_)
      return std::unexpected(std::string("attempted to acquire a connection on a closed pool"));
    while (!idle_.empty()) {
      Idle candidate = std::move(idle_.back());
      idle_.pop_back();
      // The test before handing out: a connection past its time, or one left inside a
      // transaction by its last user, is closed rather than lent.
      if (!expired(candidate, Clock::now()) &&
          sqlite3_get_autocommit(candidate.conn->handle()) != 0) {
        lent_.insert(candidate.conn->handle());
        return PooledConnection(this, std::move(candidate.conn));
      }
      lock.unlock();
      candidate.conn.reset();
      lock.lock();
      --open_;
      available_.notify_all();
      if (closed_) break;
    }
    if (closed_) continue;
    if (open_ < options_.max_connections) {
      ++open_;
      lock.unlock();
      auto conn = Connection::open(path_);
      if (!conn) {
        lock.lock();
        --open_;
        available_.notify_all();
        return std::unexpected(conn.error());
      }
      lock.lock();
      lent_.insert((*conn)->handle());
      return PooledConnection(this, std::move(*conn));
    }
    if (Clock::now() >= deadline) {
      return std::unexpected(std::string("pool timed out while waiting for an open connection"));
    }
    available_.wait_until(lock, deadline);
  }
}

void Pool::release(std::unique_ptr<Connection> conn) {
  std::unique_lock lock(mutex_);
  lent_.erase(conn->handle());
  const auto now = Clock::now();
  if (closed_ || now - conn->created() >= options_.max_lifetime) {
    lock.unlock();
    conn.reset();
    lock.lock();
    --open_;
    available_.notify_all();
    return;
  }
  idle_.push_back(Idle{std::move(conn), now});
  available_.notify_all();
  reaper_wake_.notify_all();
}

void Pool::close() {
  std::unique_lock lock(mutex_);
  if (!closed_) {
    closed_ = true;
    std::deque<Idle> idle = std::move(idle_);
    idle_.clear();
    available_.notify_all();
    reaper_wake_.notify_all();
    lock.unlock();
    std::size_t count = idle.size();
    idle.clear();  // closes them
    lock.lock();
    open_ -= count;
    available_.notify_all();
  }
  // The connections in use finish what they run, a short while at most: a statement that
  // would run on for ever (or just too long for a closing window) is then interrupted, and
  // again until its connection is given back, since a statement that only starts after an
  // interrupt is not touched by it.
  auto all_back = [this] { return open_ == 0; };
  if (!available_.wait_for(lock, options_.close_grace, all_back)) {
    while (!all_back()) {
      // Under the lock: a lent handle stays open until release() has taken it off the list.
      for (sqlite3* handle : lent_) sqlite3_interrupt(handle);
      available_.wait_for(lock, std::chrono::milliseconds(50), all_back);
    }
  }
  lock.unlock();
  if (reaper_.joinable() && reaper_.get_id() != std::this_thread::get_id()) reaper_.join();
}

void Pool::reap() {
  std::unique_lock lock(mutex_);
  while (!closed_) {
    if (idle_.empty()) {
      reaper_wake_.wait(lock);
      continue;
    }
    auto next = Clock::time_point::max();
    for (const auto& i : idle_) {
      Clock::time_point idle_end = i.since + options_.idle_timeout;
      Clock::time_point life_end = i.conn->created() + options_.max_lifetime;
      next = std::min(next, std::min(idle_end, life_end));
    }
    if (Clock::now() < next) {
      reaper_wake_.wait_until(lock, next);
      continue;
    }
    std::vector<std::unique_ptr<Connection>> stale;
    const auto now = Clock::now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (expired(*it, now)) {
        stale.push_back(std::move(it->conn));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
    lock.unlock();
    std::size_t count = stale.size();
    stale.clear();
    lock.lock();
    open_ -= count;
    if (count > 0) available_.notify_all();
  }
}

std::size_t Pool::size() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t Pool::in_use() const {
  std::lock_guard lock(mutex_);
  return lent_.size();
}

}  // namespace ardel::shell::sql
