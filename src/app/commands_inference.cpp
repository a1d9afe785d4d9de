#include "app/commands.hpp"

#include "engine/chat.hpp"
#include "engine/embed.hpp"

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
    return engine::engine_generate(*ctx.engine, ctx.host, *request);
  });
  table.add("engine_embed", async, [](const Json& args, const CommandContext& ctx) -> CommandResult {
    auto texts = read_arg<std::vector<std::string>>(args, "texts", "engine_embed", decode_string_list);
    if (!texts) return std::unexpected(texts.error());
    return engine::engine_embed(*ctx.engine, ctx.host, *texts);
  });
}

}  // namespace ardel::app
