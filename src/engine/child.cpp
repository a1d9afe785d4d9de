#include "engine/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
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

namespace {

// Everything the forked process needs, made before the fork: between fork and exec only
// async-signal-safe calls are made.
struct SpawnPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int devnull = -1;        // opened read-write, close-on-exec
  int report = -1;         // write end of a close-on-exec pipe: errno of a failed exec
  pid_t parent = -1;       // this process, recorded before the fork
  long fd_limit = 65536;   // descriptors at or above it cannot exist
};

[[noreturn]] void exec_child(const SpawnPlan& plan) {
  // Every signal was blocked around the fork; back to the defaults, then unblock.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // KILL, STOP: EINVAL
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  int err = 0;
  // The server ends with the application, however the application ends (a crash, a kill).
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) err = errno;
  // The parent may have died before the line above: then nobody will ever signal us.
  if (err == 0 && ::getppid() != plan.parent) ::_exit(127);

  if (err == 0 && (::dup2(plan.devnull, 0) < 0 || ::dup2(plan.devnull, 1) < 0 ||
                   ::dup2(plan.devnull, 2) < 0)) {
    err = errno;
  }
  if (err == 0) {
    // Nothing above the standard three reaches the server, except the report pipe, which
    // closes by itself at exec.
    int report = plan.report;
    for (int fd = 3; fd < report; ++fd) ::close(fd);
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(report) + 1, ~0U, 0) != 0)
#endif
    {
      for (long fd = report + 1; fd < plan.fd_limit; ++fd) ::close(static_cast<int>(fd));
    }
    ::execve(plan.program, plan.argv, plan.envp);
    err = errno;
  }
  ssize_t rc;
  do {
    rc = ::write(plan.report, &err, sizeof err);
  } while (rc < 0 && errno == EINTR);
  ::_exit(127);
}

// Forks on the calling thread and answers the pid, or errno. Ends with the exec or its
// failure: a failed exec is read back through the report pipe and the process reaped.
std::expected<pid_t, int> fork_exec(const SpawnPlan& base) {
  SpawnPlan plan = base;
  sys::Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devnull) return std::unexpected(errno);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  sys::Fd read_end(fds[0]);
  sys::Fd write_end(fds[1]);
  plan.devnull = devnull.get();
  plan.report = write_end.get();
  plan.parent = ::getpid();
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    plan.fd_limit = static_cast<long>(lim.rlim_cur);
  }

  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t pid = ::fork();
  if (pid == 0) exec_child(plan);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return std::unexpected(fork_error);

  (void)write_end.close();
  int child_error = 0;
  std::size_t got = 0;
  while (got < sizeof child_error) {
    ssize_t n = ::read(read_end.get(), reinterpret_cast<char*>(&child_error) + got,
                       sizeof child_error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return pid;  // the pipe closed at exec: the program runs
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(got == sizeof child_error && child_error != 0 ? child_error : EIO);
}

// The kernel sends the parent-death signal when the THREAD that forked ends, not the
// process; the threads that start servers come and go, so every fork is made by this one
// thread, which lives as long as the process.
class ForkThread {
 public:
  static ForkThread& get() {
    static ForkThread* instance = new ForkThread();  // never destroyed: the thread never ends
    return *instance;
  }

  std::expected<pid_t, int> run(const SpawnPlan& plan) {
    std::unique_lock lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { loop(); }).detach();
        started_ = true;
      } catch (const std::system_error& e) {
        return std::unexpected(e.code().value() != 0 ? e.code().value() : EAGAIN);
      }
    }
    // One fork at a time; callers queue here.
    idle_.wait(lock, [&] { return job_ == nullptr; });
    Job job{&plan, {}, false};
    job_ = &job;
    work_.notify_all();
    done_.wait(lock, [&] { return job.done; });
    return job.result;
  }

 private:
  struct Job {
    const SpawnPlan* plan;
    std::expected<pid_t, int> result;
    bool done;
  };

  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      work_.wait(lock, [&] { return job_ != nullptr && !job_->done; });
      Job* job = job_;
      lock.unlock();
      auto result = fork_exec(*job->plan);
      lock.lock();
      job->result = result;
      job->done = true;
      job_ = nullptr;
      done_.notify_all();
      idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::condition_variable idle_;
  Job* job_ = nullptr;
  bool started_ = false;
};

}  // namespace

std::expected<Child, std::string> Child::spawn(const std::filesystem::path& program,
                                               const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  SpawnPlan plan;
  plan.program = program.c_str();
  plan.argv = args.data();
  plan.envp = environ;
  auto pid = ForkThread::get().run(plan);
  if (!pid) return std::unexpected(std::string(std::strerror(pid.error())));

  Child child;
  child.pid_ = *pid;
  child.pidfd_ = sys::Fd(open_pidfd(*pid));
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
