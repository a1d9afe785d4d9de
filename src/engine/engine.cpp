#include "engine/engine.hpp"

#include "engine/server_stop.hpp"

namespace ardel::engine {

Json EngineStatus::to_json() const {
  Json out = Json::object();
  switch (kind) {
    case Kind::Off:
      out["status"] = "off";
      break;
    case Kind::Starting:
      out["status"] = "starting";
      out["modelId"] = value;
      break;
    case Kind::Running:
      out["status"] = "running";
      out["modelId"] = value;
      break;
    case Kind::Failed:
      out["status"] = "failed";
      out["message"] = value;
      break;
  }
  return out;
}

EngineStatus derive_status(const Engine& engine) {
  if (engine.chat) return EngineStatus::running(engine.chat->model_id);
  if (engine.starting_model) return EngineStatus::starting(*engine.starting_model);
  return EngineStatus::off();
}

void server_stop(Server server) {
  // A process that cannot be killed or waited for is passed over without a report.
  server.child.kill();
  server.child.wait();
}

void stop_servers(EngineState& state) {
  std::lock_guard guard(state.lock);
  if (auto chat = std::exchange(state.engine.chat, std::nullopt)) server_stop(std::move(*chat));
  if (auto emb = std::exchange(state.engine.embedder, std::nullopt)) server_stop(std::move(*emb));
}

}  // namespace ardel::engine
