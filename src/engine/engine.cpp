/*
 * Picks one state for the page from the slots of the engine record and writes it as a small JSON
 * object, whose second key depends on that state.
 */
#include "engine/engine.hpp"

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
  // Tested first, so a held chat server hides a start in progress.
  if (engine.chat) return EngineStatus::running(engine.chat->model_id);
  if (engine.starting_model) return EngineStatus::starting(*engine.starting_model);
  return EngineStatus::off();
}

}  // namespace ardel::engine
