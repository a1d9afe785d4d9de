#include "util/task_runner.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace ardel {

// Shared with the workers, so that a worker ending after the pool went touches nothing freed.
struct WorkerPool::State {
  Options options;
  std::mutex mutex;
  std::condition_variable ready;  // a task arrived, or the pool stops
  std::condition_variable ended;  // a worker ended
  std::deque<Task> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

namespace {

void run_guarded(const TaskRunner::Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ardel: a task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "ardel: a task failed\n");
  }
}

}  // namespace

WorkerPool::WorkerPool() : WorkerPool(Options{}) {}

WorkerPool::WorkerPool(Options options) : state_(std::make_shared<State>()) {
  state_->options = options;
}

WorkerPool::~WorkerPool() { stop(); }

std::expected<void, Refusal> WorkerPool::post(Task task) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  if (s.stopping) return std::unexpected(Refusal{Refusal::Kind::Stopped, {}});
  s.queue.push_back(std::move(task));
  const bool room = s.options.max_threads == 0 || s.threads < s.options.max_threads;
  if (s.queue.size() > s.idle && room) {
    try {
      std::thread([state = state_] {
        std::unique_lock lock(state->mutex);
        for (;;) {
          ++state->idle;
          state->ready.wait_for(lock, state->options.idle_timeout,
                                [&] { return state->stopping || !state->queue.empty(); });
          --state->idle;
          if (state->queue.empty()) break;  // stopping, or idle too long
          Task next = std::move(state->queue.front());
          state->queue.pop_front();
          lock.unlock();
          run_guarded(next);
          next = nullptr;  // what the task holds goes before the lock is taken again
          lock.lock();
        }
        --state->threads;
        state->ended.notify_all();
      }).detach();
      ++s.threads;
    } catch (const std::system_error& e) {
      // A worker already running takes the task once it is free. With none at all, the task
      // is refused: it must never run on the caller's thread.
      if (s.threads == 0) {
        s.queue.pop_back();
        return std::unexpected(Refusal{Refusal::Kind::NoThread, e.what()});
      }
    }
  }
  s.ready.notify_one();
  return {};
}

void WorkerPool::stop() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->ready.notify_all();
  state_->ended.wait(lock, [&] { return state_->threads == 0; });
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace ardel
