#include "engine/child.hpp"

#include "util/scope_exit.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace ardel::engine {
namespace {

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

bool send_kill(pid_t pid, int pidfd) {
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) {
    if (::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) return true;
    // ESRCH: already ended (a zombie still counts as signalled by the kernel).
    return errno == ESRCH;
  }
#endif
  (void)pidfd;
  return ::kill(pid, SIGKILL) == 0 || errno == ESRCH;
}

ExitStatus from_wait_status(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  return s;
}

std::string signal_name(int sig) {
  // sigabbrev_np knows every signal of this system by its short name ("KILL", "SEGV").
  if (const char* abbrev = ::sigabbrev_np(sig)) return std::string("SIG") + abbrev;
  return {};
}

}  // namespace

std::string ExitStatus::describe() const {
  if (exited) return "exit code: " + std::to_string(code);
  std::string text = "signal: " + std::to_string(signal);
  if (auto name = signal_name(signal); !name.empty()) text += " (" + name + ")";
  return text;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() noexcept {
  if (pid_ > 0 && !status_) {
    send_kill(pid_, pidfd_.get());
    // Reap in the background so that no zombie is left behind; the kill is immediate.
    pid_t pid = pid_;
    try {
      std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (...) {
      // No thread could be made: reap synchronously rather than leave a zombie.
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  (void)pidfd_.close();
  pid_ = -1;
  status_.reset();
}

std::expected<Child, std::string> Child::spawn(const std::filesystem::path& program,
                                               const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    return std::unexpected(std::string(std::strerror(rc)));
  }
  ScopeExit destroy_actions([&] { posix_spawn_file_actions_destroy(&actions); });
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    return std::unexpected(std::string(std::strerror(rc)));
  }
  ScopeExit destroy_attr([&] { posix_spawnattr_destroy(&attr); });
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));

  Child child;
  child.pid_ = pid;
  child.pidfd_ = sys::Fd(open_pidfd(pid));
  return child;
}

bool Child::kill() {
  if (pid_ <= 0 || status_) return false;
  return send_kill(pid_, pidfd_.get());
}

std::optional<ExitStatus> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc == pid_) status_ = from_wait_status(status);
  return status_;
}

std::optional<ExitStatus> Child::wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc == pid_) status_ = from_wait_status(status);
  return status_;
}

}  // namespace ardel::engine
