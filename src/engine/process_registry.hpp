#pragma once
// Every inference-server process the engine has made and not yet let go of, whether it is
// still starting (owned by the command that started it, not yet in a slot) or already held
// by a Server. The exit path uses it so that no server outlives the application: the two
// slots are stopped first, then whatever is left here (a start still in flight) is killed,
// and no further process is made.
#include "engine/child.hpp"
#include "util/fd.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ardel::engine {

class ProcessRegistry;

// Keeps one process on the registry's list while it lives. Movable, not copyable.
class ProcessTicket {
 public:
  ProcessTicket() = default;
  ProcessTicket(ProcessTicket&& other) noexcept;
  ProcessTicket& operator=(ProcessTicket&& other) noexcept;
  ProcessTicket(const ProcessTicket&) = delete;
  ProcessTicket& operator=(const ProcessTicket&) = delete;
  ~ProcessTicket();

  // Tells one listed process from every other of its registry (0: none).
  std::uint64_t id() const { return id_; }

 private:
  friend class ProcessRegistry;
  ProcessTicket(std::shared_ptr<ProcessRegistry> registry, std::uint64_t id)
      : registry_(std::move(registry)), id_(id) {}
  void reset() noexcept;

  std::shared_ptr<ProcessRegistry> registry_;
  std::uint64_t id_ = 0;
};

struct SpawnedProcess {
  Child child;
  ProcessTicket ticket;
};

class ProcessRegistry : public std::enable_shared_from_this<ProcessRegistry> {
 public:
  ProcessRegistry() = default;
  ProcessRegistry(const ProcessRegistry&) = delete;
  ProcessRegistry& operator=(const ProcessRegistry&) = delete;
  ~ProcessRegistry();

  // Spawns (see Child::spawn) and lists the process, both under the registry's lock, so that
  // no process is made once close_and_kill has run. The error is the system's description.
  std::expected<SpawnedProcess, std::string> spawn(const std::filesystem::path& program,
                                                   const std::vector<std::string>& argv);

  // Refuses every later spawn, kills every listed process and waits (a bounded while) for
  // them to end. Safe to call more than once.
  void close_and_kill();

  std::size_t size() const;

 private:
  friend class ProcessTicket;
  struct Listed {
    pid_t pid = -1;
    sys::Fd pidfd;  // our own duplicate: signalling through it never hits a recycled pid
  };
  void remove(std::uint64_t id) noexcept;

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Listed> listed_;
};

}  // namespace ardel::engine
