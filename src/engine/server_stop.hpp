#pragma once
#include "engine/engine.hpp"

namespace ardel::engine {

// Consumes the record: kills the process and waits for its end.
void server_stop(Server server);

// Takes the engine lock, stops the chat server, then the embedding server. Sends no event.
void stop_servers(EngineState& state);

}  // namespace ardel::engine
