/*
 * Passes one table through four registration functions in turn; a name registered twice keeps the
 * later body.
 */
#include "app/commands.hpp"

namespace ardel::app {

CommandTable build_command_table() {
  CommandTable table;
  register_engine_commands(table);
  register_download_commands(table);
  register_inference_commands(table);
  register_export_commands(table);
  return table;
}

}  // namespace ardel::app
