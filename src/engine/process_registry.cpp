#include "engine/process_registry.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace ardel::engine {
namespace {

// How long the exit path waits for killed processes to be gone. SIGKILL takes effect at
// once; the bound only guards against a process stuck in the kernel.
constexpr auto kKillWait = std::chrono::milliseconds(2000);

void kill_listed(pid_t pid, int pidfd) {
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0) {
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);  // ESRCH: already ended
    return;
  }
#endif
  (void)pidfd;
  // Without a pidfd (kernels before 5.3) the pid is signalled directly; its owner reaps it
  // only just before the ticket leaves the list, so the window for a recycled pid is tiny.
  if (pid > 0) ::kill(pid, SIGKILL);
}

}  // namespace

ProcessTicket::ProcessTicket(ProcessTicket&& other) noexcept
    : registry_(std::move(other.registry_)), id_(other.id_) {
  other.id_ = 0;
}

ProcessTicket& ProcessTicket::operator=(ProcessTicket&& other) noexcept {
  if (this != &other) {
    reset();
    registry_ = std::move(other.registry_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

ProcessTicket::~ProcessTicket() { reset(); }

void ProcessTicket::reset() noexcept {
  if (registry_) registry_->remove(id_);
  registry_.reset();
  id_ = 0;
}

// Tickets hold the registry alive, so nothing is listed any more when it goes.
ProcessRegistry::~ProcessRegistry() = default;

std::expected<SpawnedProcess, std::string> ProcessRegistry::spawn(
    const std::filesystem::path& program, const std::vector<std::string>& argv) {
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(std::string("the application is closing"));
  auto child = Child::spawn(program, argv);
  if (!child) return std::unexpected(child.error());
  Listed listed;
  listed.pid = child->pid();
  if (child->pidfd() >= 0) listed.pidfd = sys::Fd(::fcntl(child->pidfd(), F_DUPFD_CLOEXEC, 0));
  std::uint64_t id = next_id_++;
  listed_.emplace(id, std::move(listed));
  return SpawnedProcess{std::move(*child), ProcessTicket(shared_from_this(), id)};
}

void ProcessRegistry::remove(std::uint64_t id) noexcept {
  std::lock_guard lock(mutex_);
  listed_.erase(id);
}

void ProcessRegistry::close_and_kill() {
  std::vector<sys::Fd> held;
  std::vector<pollfd> waits;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [id, listed] : listed_) {
      kill_listed(listed.pid, listed.pidfd.get());
      if (listed.pidfd) {
        // Our own duplicate, so the owner closing its descriptor cannot pull it away from
        // under the poll below.
        sys::Fd fd(::fcntl(listed.pidfd.get(), F_DUPFD_CLOEXEC, 0));
        if (fd) {
          waits.push_back({fd.get(), POLLIN, 0});
          held.push_back(std::move(fd));
        }
      }
    }
  }
  // A pidfd becomes readable once its process has ended.
  auto deadline = std::chrono::steady_clock::now() + kKillWait;
  std::size_t done = 0;
  while (done < waits.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int rc = ::poll(waits.data(), waits.size(), static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    done = 0;
    for (auto& w : waits) {
      if (w.revents != 0) {
        w.events = 0;  // ended: stop asking about it
        w.fd = -w.fd - 1;  // a negative descriptor is ignored by poll
      }
      if (w.fd < 0) ++done;
    }
  }
}

std::size_t ProcessRegistry::size() const {
  std::lock_guard lock(mutex_);
  return listed_.size();
}

}  // namespace ardel::engine
