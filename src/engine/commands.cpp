#include "engine/commands.hpp"

#include "engine/server_stop.hpp"

namespace ardel::engine {

Result engine_status(EngineState& state) {
  std::lock_guard guard(state.lock);
  return derive_status(state.engine).to_json();
}

Result engine_stop(EngineState& state, const shell::AppHandle& app) {
  std::lock_guard guard(state.lock);
  if (auto chat = std::exchange(state.engine.chat, std::nullopt)) server_stop(std::move(*chat));
  app.emit(kStatusEvent, EngineStatus::off().to_json());
  return Json(nullptr);
}

Result engine_shutdown(EngineState& state) {
  stop_servers(state);
  return Json(nullptr);
}

Result engine_release_embedder(EngineState& state) {
  std::optional<Server> embedder;
  {
    std::lock_guard guard(state.lock);
    embedder = std::exchange(state.engine.embedder, std::nullopt);
  }
  if (embedder) server_stop(std::move(*embedder));
  return Json(nullptr);
}

}  // namespace ardel::engine
