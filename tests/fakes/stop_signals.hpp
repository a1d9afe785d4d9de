#pragma once
// How a stand-in program lives beside the test that started it: it never outlives that test
// (SIGTERM when its parent goes), and serves until SIGTERM or SIGINT arrives or its lifetime
// ends.
#include <pthread.h>
#include <sys/prctl.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iostream>

namespace ardel::fakes {

class StopSignals {
 public:
  // Construct before any thread starts: the stop signals are blocked, so that only wait()
  // receives them.
  explicit StopSignals(const char* program) {
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
      std::cerr << program << ": prctl: " << std::strerror(errno) << "\n";
    }
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    blocked_ = pthread_sigmask(SIG_BLOCK, &signals_, nullptr) == 0;
    if (!blocked_) std::cerr << program << ": cannot block the stop signals\n";
  }

  bool blocked() const { return blocked_; }

  // Returns on a stop signal or once the lifetime has ended.
  void wait(std::uint64_t lifetime_seconds) const {
    timespec limit{static_cast<time_t>(lifetime_seconds), 0};
    while (true) {
      int sig = sigtimedwait(&signals_, nullptr, &limit);
      if (sig >= 0 || errno != EINTR) return;
    }
  }

 private:
  sigset_t signals_{};
  bool blocked_ = false;
};

}  // namespace ardel::fakes
