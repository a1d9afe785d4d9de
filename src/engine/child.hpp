#pragma once
// A child process owned by exactly one handle. Releasing the handle while the process runs
// kills it at once without waiting; the process is then reaped in the background, so no
// zombie is left. A reaped pid is never signalled (the handle signals through a pidfd).
#include "util/fd.hpp"

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ardel::engine {

struct ExitStatus {
  bool exited = false;  // ended by exit(); otherwise by a signal
  int code = 0;         // exit code when exited
  int signal = 0;       // signal number otherwise

  // "exit code: N" or "signal: N (SIGNAME)", the way the engine's errors quote it.
  std::string describe() const;
};

class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Standard input, output and error on /dev/null, every descriptor above 2 closed in the
  // child, signal mask and dispositions reset. The process is killed when this application
  // ends, however it ends (a crash, a kill -9): it never outlives us. argv[0] is the
  // program's path. The error is the system's description (of a failed exec too).
  static std::expected<Child, std::string> spawn(const std::filesystem::path& program,
                                                 const std::vector<std::string>& argv);

  pid_t pid() const { return pid_; }
  // The process's pidfd (-1 on kernels without one). Owned by this handle: duplicate it to
  // keep it.
  int pidfd() const { return pidfd_.get(); }

  // SIGKILL unless the process was already reaped. False when it could not be signalled.
  bool kill();
  // Non-blocking: the status once the process has ended (reaping it), else nullopt.
  std::optional<ExitStatus> try_wait();
  // Blocks until the process ends and reaps it.
  std::optional<ExitStatus> wait();

 private:
  void release() noexcept;

  pid_t pid_ = -1;
  sys::Fd pidfd_;
  std::optional<ExitStatus> status_;  // set once reaped
};

}  // namespace ardel::engine
