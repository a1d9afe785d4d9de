/*
 * Registers the engine's commands as lambdas that read at most one string argument and hand plain
 * values to the engine functions. They capture nothing: engine state and host come from the
 * context at call time, so the table can be filled before a host exists. An argument that cannot
 * be read ends the command with its error text before the engine is called.
 */
#include "app/commands.hpp"

#include "engine/commands.hpp"

namespace ardel::app {

void register_engine_commands(CommandTable& table) {
  const auto async = CommandKind::Asynchronous;
  const auto immediate = CommandKind::Immediate;

  table.add("engine_status", async, [](const Json&, const CommandContext& ctx) {
    return engine::engine_status(*ctx.engine);
  });
  // The return type is spelled out because the two returns have different types: the error branch
  // yields a std::unexpected, which a deduced lambda return type could not reconcile with the
  // engine's answer.
  table.add("engine_start", async, [](const Json& args, const CommandContext& ctx) -> CommandResult {
    auto model_id = read_arg<std::string>(args, "modelId", "engine_start", decode::as_string);
    if (!model_id) return std::unexpected(model_id.error());
    return engine::engine_start(*ctx.engine, ctx.host, *model_id);
  });
  table.add("engine_stop", async, [](const Json&, const CommandContext& ctx) {
    return engine::engine_stop(*ctx.engine, ctx.host);
  });
  table.add("engine_shutdown", async, [](const Json&, const CommandContext& ctx) {
    return engine::engine_shutdown(*ctx.engine);
  });
  table.add("engine_release_embedder", async, [](const Json&, const CommandContext& ctx) {
    return engine::engine_release_embedder(*ctx.engine);
  });

  // The two that probe the hardware (memory, disks, the Vulkan devices) run as tasks: the
  // probe must not hold the window's thread. The other two run at once on the main thread.
  // None takes a lock.
  table.add("engine_models", async, [](const Json&, const CommandContext& ctx) {
    return engine::engine_models(ctx.host);
  });
  // An immediate body runs inside invoke_dispatch and has answered when that returns, so it must
  // stay short.
  table.add("engine_embedder", immediate, [](const Json&, const CommandContext& ctx) {
    return engine::engine_embedder(ctx.host);
  });
  table.add("engine_hardware", async, [](const Json&, const CommandContext& ctx) {
    return engine::engine_hardware(ctx.host);
  });
  table.add("engine_runtime_available", immediate, [](const Json&, const CommandContext& ctx) {
    return engine::engine_runtime_available(ctx.host);
  });

  // Only the argument's type is checked here; the text goes to the engine as it came, without a
  // catalogue lookup.
  table.add("engine_free_space", async, [](const Json& args, const CommandContext& ctx) -> CommandResult {
    auto keep = read_arg<std::string>(args, "keep", "engine_free_space", decode::as_string);
    if (!keep) return std::unexpected(keep.error());
    return engine::engine_free_space(*ctx.engine, ctx.host, *keep);
  });
}

}  // namespace ardel::app
