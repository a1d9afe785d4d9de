#pragma once
// Registration of the command bodies, one function per module, called by
// build_command_table. Arguments are read here (app/dispatch.hpp); the bodies live in
// their modules and take plain values.
#include "app/dispatch.hpp"

namespace ardel::app {

// Every command of the application, as registered by its modules.
CommandTable build_command_table();

void register_engine_commands(CommandTable& table);     // status, start, stop, shutdown,
                                                        // release_embedder, models, embedder,
                                                        // hardware, runtime_available, free_space
void register_download_commands(CommandTable& table);   // download, cancel_download
void register_inference_commands(CommandTable& table);  // complete, generate, embed
void register_export_commands(CommandTable& table);     // write_export

}  // namespace ardel::app
