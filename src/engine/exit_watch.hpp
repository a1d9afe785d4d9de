#pragma once
// Notices the end of processes the engine holds. One thread, made at the first watch, waits
// on the processes' pidfds (a pidfd becomes readable once its process has ended) and runs
// each process's callback once, on that thread, when it ends. The watch goes with its
// owner: destruction stops the thread (waiting for a callback under way) and runs no
// further callback.
#include "util/fd.hpp"

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ardel::engine {

class ExitWatch {
 public:
  using OnExit = std::function<void()>;

  ExitWatch() = default;
  ~ExitWatch();
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  // Runs on_exit once the process behind `pidfd` has ended (the watch keeps a duplicate of
  // the descriptor). False when it cannot be watched: no pidfd (kernels before 5.3), no
  // descriptor or thread to spare, or the watch is stopping.
  bool watch(int pidfd, OnExit on_exit);

 private:
  struct Watched {
    sys::Fd pidfd;
    OnExit on_exit;
  };
  void run();

  std::mutex mutex_;
  sys::Fd wake_;  // an eventfd: a new process to watch, or the end
  std::vector<Watched> watched_;
  std::thread thread_;
  bool stopping_ = false;
};

}  // namespace ardel::engine
