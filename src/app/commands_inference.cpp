#include "app/commands.hpp"

namespace ardel::app {

// engine_complete, engine_generate and engine_embed are not built yet: until they are, the
// page is told "Command engine_complete not found".
void register_inference_commands(CommandTable&) {}

}  // namespace ardel::app
