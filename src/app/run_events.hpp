#pragma once
#include "engine/engine.hpp"

namespace ardel::app {

enum class RunEvent { Ready, Exit, Other };

// The application's part of the event loop. It acts on the exit only: after the
// facilities' hooks (the SQL bridge has closed its pools), it stops the chat server and
// then the embedding server, blocking the main thread until both have ended. It sends no
// event and writes nothing.
void run_event_handler(RunEvent event, engine::EngineState& engine);

}  // namespace ardel::app
