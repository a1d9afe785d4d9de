#pragma once

namespace ardel::app {

// The program's start: registers the facilities, the engine and the dispatcher, builds the
// configuration on its own thread, opens the window and runs the event loop. Does not
// return while the application runs; the exit path ends the process.
[[noreturn]] void run(int argc, char** argv);

}  // namespace ardel::app
