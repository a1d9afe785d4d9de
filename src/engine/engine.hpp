#pragma once
// The engine record: which local inference servers run and which chat model is being
// started. One per process, behind the engine lock, shared by the engine commands, the
// download commands, the chat and embedding commands and the exit hook.
#include "engine/child.hpp"
#include "engine/exit_watch.hpp"
#include "engine/process_registry.hpp"
#include "util/json.hpp"
#include "util/locked.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ardel::engine {

// One running inference server. Releasing it kills its process without waiting (the
// process is reaped in the background, so no zombie is left).
struct Server {
  Child child;
  std::string model_id;
  std::uint16_t port = 0;
  // Keeps the process on the engine's list of live servers until the record goes (declared
  // last, so it leaves the list before the process is killed and reaped).
  ProcessTicket ticket;
};

struct Engine {
  std::optional<Server> chat;
  std::optional<Server> embedder;
  std::optional<std::string> starting_model;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  bool downloading = false;
};

// The engine behind its lock: its fields are reached only through engine.lock(). A running
// download reads its cancel flag through its own shared reference.
struct EngineState {
  Locked<Engine> engine;
  // Every server process made and not yet let go of, including starts still in flight (which
  // are in no slot). Has its own lock: a start registers its process without the engine lock.
  std::shared_ptr<ProcessRegistry> processes = std::make_shared<ProcessRegistry>();
  // Notices a chat server whose process ends on its own (see watch_chat_server). Last, so
  // that it stops before the record it reaches goes.
  ExitWatch exits;
};

// What the page is told about the chat server.
struct EngineStatus {
  enum class Kind { Off, Starting, Running, Failed };
  Kind kind = Kind::Off;
  std::string value;  // modelId for starting and running, message for failed

  static EngineStatus off() { return {}; }
  static EngineStatus starting(std::string id) { return {Kind::Starting, std::move(id)}; }
  static EngineStatus running(std::string id) { return {Kind::Running, std::move(id)}; }
  static EngineStatus failed(std::string message) { return {Kind::Failed, std::move(message)}; }

  Json to_json() const;
  bool operator==(const EngineStatus&) const = default;
};

// running (chat held) > starting (starting_model set) > off. Never failed. A chat server
// whose process ended on its own has left its slot by then (watch_chat_server).
EngineStatus derive_status(const Engine& engine);

inline constexpr const char* kStatusEvent = "engine://status";

}  // namespace ardel::engine
