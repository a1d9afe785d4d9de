#pragma once
// The program's start, and what it assembles: the facilities, the engine with its host,
// the dispatcher, the configuration and the desktop.
#include "shell/app_handle.hpp"
#include "shell/config.hpp"
#include "shell/facility.hpp"

#include <memory>
#include <vector>

namespace ardel::app {

// Registers the facilities, the engine and the dispatcher, builds the configuration on its
// own thread, opens the window and runs the event loop. Does not return while the
// application runs; the exit path ends the process.
[[noreturn]] void run(int argc, char** argv);

// The facilities of start-up in registration order: sql, dialog, opener, updater, process.
std::vector<std::shared_ptr<shell::Facility>> make_facilities(const shell::AppConfig& config);

}  // namespace ardel::app
