/*
 * Runs a poll loop on one thread over a wake eventfd and one duplicated pidfd per watched process.
 * A call to watch() lists its process under the mutex and then writes to the eventfd, so a poll
 * already waiting returns and rebuilds its descriptor list. The destructor ends the loop through
 * the same wake.
 */
#include "engine/exit_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <system_error>

namespace ardel::engine {
namespace {

void signal_wake(int fd) {
  const std::uint64_t one = 1;
  // A full counter still wakes the thread: nothing to do when the write is refused.
  (void)!::write(fd, &one, sizeof one);
}

void drain_wake(int fd) {
  std::uint64_t count = 0;
  (void)!::read(fd, &count, sizeof count);
}

}  // namespace

ExitWatch::~ExitWatch() {
  {
    std::lock_guard lock(mutex_);
    // Set before the wake, so the roused thread sees it; the lock is released before the join
    // because run() needs it to read the flag.
    stopping_ = true;
    if (wake_) signal_wake(wake_.get());
  }
  if (thread_.joinable()) thread_.join();
}

bool ExitWatch::watch(int pidfd, OnExit on_exit) {
  if (pidfd < 0) return false;
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  if (!wake_) {
    wake_ = sys::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) return false;
  }
  sys::Fd own(::fcntl(pidfd, F_DUPFD_CLOEXEC, 0));
  if (!own) return false;
  if (!thread_.joinable()) {
    try {
      // The new thread blocks on the mutex until this call returns, so its first poll list already
      // holds this process.
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  watched_.push_back(Watched{std::move(own), std::move(on_exit)});
  signal_wake(wake_.get());
  return true;
}

void ExitWatch::run() {
  std::vector<pollfd> polls;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // Slot 0 is the eventfd, which is why the scan for ended processes starts at 1.
      polls.assign(1, pollfd{wake_.get(), POLLIN, 0});
      for (const auto& w : watched_) polls.push_back(pollfd{w.pidfd.get(), POLLIN, 0});
    }
    // Only this thread removes entries, so the descriptors stay open while it waits.
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "ardel: watching the inference servers failed: %s\n",
                   std::generic_category().message(errno).c_str());
      return;
    }
    if (polls[0].revents != 0) drain_wake(polls[0].fd);
    std::vector<OnExit> ended;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      for (std::size_t i = 1; i < polls.size(); ++i) {
        if (polls[i].revents == 0) continue;
        for (auto it = watched_.begin(); it != watched_.end(); ++it) {
          // Matched by descriptor, not position, since each erase shifts the entries behind it.
          if (it->pidfd.get() == polls[i].fd) {
            ended.push_back(std::move(it->on_exit));
            watched_.erase(it);
            break;
          }
        }
      }
    }
    // Run with the mutex released, so a callback may itself call watch() without deadlock.
    for (auto& on_exit : ended) {
      try {
        on_exit();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "ardel: handling the end of an inference server failed: %s\n", e.what());
      }
    }
  }
}

}  // namespace ardel::engine
