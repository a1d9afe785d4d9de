#include "app/dispatch.hpp"

#include "util/decode.hpp"

#include <exception>
#include <thread>

namespace ardel::app {
namespace {

using decode::invalid_type;


// Runs a body and turns anything it throws into an error text: nothing crosses the
// command boundary as an exception.
CommandResult run_body(const Command& command, const Json& args, const CommandContext& ctx) {
  try {
    return command.body(args, ctx);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("erreur interne : ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("erreur interne"));
  }
}

}  // namespace

void CommandTable::add(std::string name, CommandKind kind, CommandBody body) {
  commands_[std::move(name)] = Command{kind, std::move(body)};
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

TaskRunner thread_per_task() {
  return [](std::function<void()> work) {
    try {
      // The thread gets a copy: should it not be made, the work is still here to run.
      std::thread(work).detach();
    } catch (const std::exception&) {
      // No thread could be made (resources exhausted): run it here rather than drop it.
      work();
    }
  };
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::expected<std::vector<std::string>, std::string> decode_string_list(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_bytes(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (item.is_number_unsigned() || item.is_number_integer()) {
      auto n = item.get<std::int64_t>();
      if (item.is_number_unsigned() && item.get<std::uint64_t>() > 255) n = 256;
      if (n < 0 || n > 255) {
        return std::unexpected(decode::invalid_value(item, "u8"));
      }
      out.push_back(static_cast<std::uint8_t>(n));
    } else {
      return std::unexpected(invalid_type(item, "u8"));
    }
  }
  return out;
}

bool invoke_dispatch(const CommandTable& table, const CommandContext& ctx, Call call,
                     const TaskRunner& run_task) {
  const Command* command = table.find(call.name);
  if (command == nullptr) return false;
  if (command->kind == CommandKind::Immediate) {
    call.respond(run_body(*command, call.args, ctx));
    return true;
  }
  run_task([command = *command, ctx, call = std::move(call)]() mutable {
    call.respond(run_body(command, call.args, ctx));
  });
  return true;
}

}  // namespace ardel::app
