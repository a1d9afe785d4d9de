#pragma once
#include "engine/engine.hpp"
#include "shell/app_handle.hpp"
#include "shell/config.hpp"
#include "shell/facility.hpp"

#include <memory>
#include <vector>

namespace ardel::app {

enum class RunEvent { Ready, Exit, Other };

// The application's part of the event loop. It acts on the exit only: after the
// facilities' hooks (the SQL bridge has closed its pools), it stops the chat server and
// then the embedding server, blocking the main thread until both have ended. It sends no
// event and writes nothing.
void run_event_handler(const shell::AppHandle& app, RunEvent event, engine::EngineState& engine);

// The facilities of start-up in registration order: sql, dialog, opener, updater, process.
std::vector<std::shared_ptr<shell::Facility>> make_facilities(const shell::AppConfig& config);

}  // namespace ardel::app
