#pragma once
// Bodies of the engine commands. Each returns its JSON answer or its French error text.
#include "engine/engine.hpp"
#include "shell/app_handle.hpp"

#include <expected>
#include <string>

namespace ardel::engine {

using Result = std::expected<Json, std::string>;

Result engine_status(EngineState& state);
// Stops the chat server (if any) and sends "off", also when nothing ran.
Result engine_stop(EngineState& state, const shell::AppHandle& app);
// Stops the chat server, then the embedding server; sends nothing.
Result engine_shutdown(EngineState& state);
// Takes the embedding server out under the lock and stops it after releasing the lock.
Result engine_release_embedder(EngineState& state);

}  // namespace ardel::engine
