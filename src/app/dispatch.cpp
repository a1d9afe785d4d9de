/*
 * Finds a call's command by name and runs its body on the caller's thread or as a task on the
 * runner, then passes the result to the call's callback. Both routes go through run_body, so a
 * throwing body still produces an answer. The two decoders turn JSON arrays into vectors for the
 * bodies and refuse the whole array at the first element that does not fit.
 */
#include "app/dispatch.hpp"

#include "util/decode.hpp"

#include <exception>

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
  // Assigning through the index replaces an earlier command of the same name instead of keeping
  // the first.
  commands_[std::move(name)] = Command{kind, std::move(body)};
}

const Command* CommandTable::find(std::string_view name) const {
  // The map's transparent comparison accepts the string_view without building a string. The
  // returned pointer stays valid while the table lives, as entries are not erased, but a later add
  // of the same name changes what it points to.
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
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
      // Pins a large unsigned value to 256 so that the range test below refuses it, however a
      // number beyond the int64_t range was converted: 300 becomes 256 and fails, while 255 is
      // kept and passes.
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
                     TaskRunner& runner) {
  const Command* command = table.find(call.name);
  // The callback has not been used at this point: an unknown name gets no answer from here.
  if (command == nullptr) return false;
  if (command->kind == CommandKind::Immediate) {
    call.respond(run_body(*command, call.args, ctx));
    return true;
  }
  // The answer callback is shared with the task, so that a refused task can still answer.
  auto respond = std::make_shared<Respond>(std::move(call.respond));
  // The task owns copies of the command and the context, so it depends neither on the table nor on
  // the caller's frame, and its shared pointer keeps the engine state alive until the body is
  // done.
  auto posted = runner.post([command = *command, ctx, args = std::move(call.args), respond] {
    (*respond)(run_body(command, args, ctx));
  });
  // Only the arguments and the callback were moved out of the call, so its name can still be used
  // in the refusal text.
  if (!posted) {
    const std::string why = posted.error().kind == Refusal::Kind::Stopped
                                ? "l'application se ferme"
                                : "aucun fil d'exécution disponible (" + posted.error().cause + ")";
    (*respond)(std::unexpected("impossible de lancer " + call.name + " : " + why));
  }
  return true;
}

}  // namespace ardel::app
