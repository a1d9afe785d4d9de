// The worker runner: work never runs on the caller's thread, a long task never holds up the
// next one unless a bound says so, the queue keeps its order, a failing task does not end
// its worker, and a stopped runner finishes what it took and refuses the rest.
#include "util/task_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace ardel {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 10s;  // generous for a busy machine; a pass never waits for it

// Holds tasks back until opened; opens by itself when it goes, so that a test that fails
// half-way never leaves its pool waiting for ever. Declared after the pool, it goes first:
// a task therefore waits on its own copy of the gate (`closed()`, taken when it is posted),
// which keeps the shared state alive while the task is still waking up in it.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    if (!opened_.exchange(true)) promise_.set_value();
  }
  std::shared_future<void> closed() const { return future_; }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
  std::atomic<bool> opened_{false};
};

TEST(WorkerPool, RunsEachTaskOffTheCallersThreadAndNeverBehindALongOne) {
  std::promise<std::thread::id> long_started;
  std::promise<std::thread::id> short_done;
  WorkerPool pool;
  Gate release;
  ASSERT_TRUE(pool.post([&, closed = release.closed()] {
    long_started.set_value(std::this_thread::get_id());
    closed.wait();
  }));
  auto long_thread = long_started.get_future();
  ASSERT_EQ(long_thread.wait_for(kBound), std::future_status::ready);
  ASSERT_TRUE(pool.post([&] { short_done.set_value(std::this_thread::get_id()); }));
  auto short_thread = short_done.get_future();
  // The first task still holds its worker: the second got one of its own.
  ASSERT_EQ(short_thread.wait_for(kBound), std::future_status::ready);
  EXPECT_NE(long_thread.get(), std::this_thread::get_id());
  EXPECT_NE(short_thread.get(), std::this_thread::get_id());
  release.open();
}

TEST(WorkerPool, ABoundedPoolQueuesInOrderAndAFailingTaskKeepsItsWorker) {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::promise<void> last;
  WorkerPool pool(WorkerPool::Options{.max_threads = 1});
  Gate release;
  auto record = [&](int n) {
    std::lock_guard lock(mutex);
    order.push_back(n);
    threads.push_back(std::this_thread::get_id());
  };
  ASSERT_TRUE(pool.post([&, closed = release.closed()] {
    closed.wait();
    record(1);
    throw std::runtime_error("a task that fails");
  }));
  ASSERT_TRUE(pool.post([&] { record(2); }));
  ASSERT_TRUE(pool.post([&] {
    record(3);
    last.set_value();
  }));
  EXPECT_EQ(pool.threads(), 1u);
  release.open();
  ASSERT_EQ(last.get_future().wait_for(kBound), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(threads[0], threads[2]);  // the same worker went on after the failure
}

TEST(WorkerPool, StoppingRunsWhatWasTakenAndRefusesWhatComesLater) {
  std::atomic<int> ran{0};
  WorkerPool pool(WorkerPool::Options{.max_threads = 1});
  Gate release;
  ASSERT_TRUE(pool.post([&, closed = release.closed()] {
    closed.wait();
    ++ran;
  }));
  ASSERT_TRUE(pool.post([&] { ++ran; }));
  std::thread stopper([&] { pool.stop(); });
  release.open();
  stopper.join();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(pool.threads(), 0u);
  auto refused = pool.post([&] { ++ran; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Refusal::Kind::Stopped);
}

TEST(WorkerPool, AnIdleWorkerEnds) {
  std::promise<void> done;
  std::promise<void> again;
  WorkerPool pool(WorkerPool::Options{.idle_timeout = 10ms});
  ASSERT_TRUE(pool.post([&] { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(kBound), std::future_status::ready);
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (pool.threads() != 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_EQ(pool.threads(), 0u);
  // A later task starts a worker again.
  ASSERT_TRUE(pool.post([&] { again.set_value(); }));
  EXPECT_EQ(again.get_future().wait_for(kBound), std::future_status::ready);
}

}  // namespace
}  // namespace ardel
