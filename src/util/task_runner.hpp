#pragma once
// Work handed to threads other than the caller's. One rule everywhere: work posted here never
// runs on the caller's thread (the window's); when no thread can be made for it, it is
// refused, and the caller answers with its own text.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace ardel {

struct Refusal {
  enum class Kind {
    Stopped,   // the runner no longer takes work
    NoThread,  // no thread could be made and none is there to take it later
  };
  Kind kind = Kind::Stopped;
  std::string cause;  // for NoThread: the system's reason
};

class TaskRunner {
 public:
  using Task = std::function<void()>;
  virtual ~TaskRunner() = default;
  // Takes the task or refuses it. A task taken runs exactly once, later, on another thread.
  virtual std::expected<void, Refusal> post(Task task) = 0;
};

// Worker threads started as the work arrives. A worker left without work for a while ends;
// what a task throws is reported on the standard error and never ends its worker.
class WorkerPool final : public TaskRunner {
 public:
  struct Options {
    // At most this many workers, the later tasks waiting in order for a free one. 0: no
    // bound, so a task never waits behind a long one (a download, a stream).
    std::size_t max_threads = 0;
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
  };

  WorkerPool();
  explicit WorkerPool(Options options);
  // Stops (see stop).
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::expected<void, Refusal> post(Task task) override;

  // Refuses every later task, lets the workers run what is queued, and waits for them to
  // end. Never called from one of its own tasks.
  void stop();

  // Workers alive now.
  std::size_t threads() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ardel
