#include "app/commands.hpp"

#include "engine/download.hpp"

namespace ardel::app {

void register_download_commands(CommandTable& table) {
  const auto async = CommandKind::Asynchronous;
  table.add("engine_download", async, [](const Json& args, const CommandContext& ctx) -> CommandResult {
    auto model_id = read_arg<std::string>(args, "modelId", "engine_download", decode::as_string);
    if (!model_id) return std::unexpected(model_id.error());
    // The shipped client: the compiled-in hub, and a transfer silent for 60 s ends.
    return engine::engine_download(*ctx.engine, ctx.host, *model_id, engine::default_hub_client());
  });
  table.add("engine_cancel_download", async, [](const Json&, const CommandContext& ctx) {
    return engine::engine_cancel_download(*ctx.engine);
  });
}

}  // namespace ardel::app
