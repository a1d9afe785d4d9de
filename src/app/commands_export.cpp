/*
 * Registers the export command, which decodes the path and then the bytes and stops at the first
 * error, so nothing is written unless both could be read.
 */
#include "app/commands.hpp"

#include "app/write_export.hpp"

namespace ardel::app {

void register_export_commands(CommandTable& table) {
  table.add("write_export", CommandKind::Asynchronous, [](const Json& args, const CommandContext&) -> CommandResult {
    auto path = read_arg<std::string>(args, "path", "write_export", decode::as_string);
    if (!path) return std::unexpected(path.error());
    auto data = read_arg<std::vector<std::uint8_t>>(args, "data", "write_export", decode_bytes);
    if (!data) return std::unexpected(data.error());
    auto written = write_export(*path, *data);
    if (!written) return std::unexpected(written.error());
    // write_export yields no value, so success is answered with JSON null.
    return Json(nullptr);
  });
}

}  // namespace ardel::app
