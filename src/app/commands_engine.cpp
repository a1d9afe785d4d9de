#include "app/commands.hpp"

#include "engine/commands.hpp"

namespace ardel::app {

void register_engine_commands(CommandTable& table) {
  const auto async = CommandKind::Asynchronous;
  table.add("engine_status", async, [](const Json&, const CommandContext& ctx) {
    return engine::engine_status(*ctx.engine);
  });
  table.add("engine_stop", async, [](const Json&, const CommandContext& ctx) {
    return engine::engine_stop(*ctx.engine, ctx.app);
  });
  table.add("engine_shutdown", async, [](const Json&, const CommandContext& ctx) {
    return engine::engine_shutdown(*ctx.engine);
  });
  table.add("engine_release_embedder", async, [](const Json&, const CommandContext& ctx) {
    return engine::engine_release_embedder(*ctx.engine);
  });
}

}  // namespace ardel::app
