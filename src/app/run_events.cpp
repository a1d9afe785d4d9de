#include "app/run_events.hpp"

#include "engine/server_stop.hpp"

namespace ardel::app {

void run_event_handler(const shell::AppHandle&, RunEvent event, engine::EngineState& engine) {
  if (event != RunEvent::Exit) return;
  engine::stop_servers(engine);
}

}  // namespace ardel::app
