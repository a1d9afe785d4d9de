#include "app/commands.hpp"

#include "engine/chat.hpp"

namespace ardel::app {

void register_inference_commands(CommandTable& table) {
  const auto async = CommandKind::Asynchronous;
  table.add("engine_complete", async, [](const Json& args, const CommandContext& ctx) -> CommandResult {
    auto request = read_arg<engine::Request>(args, "request", "engine_complete", engine::decode_request);
    if (!request) return std::unexpected(request.error());
    return engine::engine_complete(*ctx.engine, *request);
  });
  // The token and done events are handed to the shell's one ordered queue before the body
  // returns, so the page receives them before the command's answer.
  table.add("engine_generate", async, [](const Json& args, const CommandContext& ctx) -> CommandResult {
    auto request = read_arg<engine::Request>(args, "request", "engine_generate", engine::decode_request);
    if (!request) return std::unexpected(request.error());
    return engine::engine_generate(*ctx.engine, ctx.app, *request);
  });
}

}  // namespace ardel::app
