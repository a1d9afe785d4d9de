#include "app/commands.hpp"

namespace ardel::app {

// engine_download and engine_cancel_download are not built yet: until they are, the page
// is told "Command engine_download not found".
void register_download_commands(CommandTable&) {}

}  // namespace ardel::app
