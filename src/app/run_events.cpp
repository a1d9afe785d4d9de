#include "app/run_events.hpp"

#include "engine/server.hpp"

namespace ardel::app {

void run_event_handler(RunEvent event, engine::EngineState& engine) {
  if (event != RunEvent::Exit) return;
  engine::stop_servers(engine);
  // A server still starting is in no slot yet: it must not outlive the application either.
  engine::kill_starting_servers(engine);
}

}  // namespace ardel::app
