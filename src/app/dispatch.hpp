#pragma once
// The page's own commands: a name and one JSON object of arguments, answered by a JSON
// value or by a French error text. The dispatcher holds no command logic; each module
// registers its bodies in the table.
#include "engine/host.hpp"
#include "util/decode.hpp"
#include "util/json.hpp"
#include "util/task_runner.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::engine {
struct EngineState;
}

namespace ardel::app {

using CommandResult = std::expected<Json, std::string>;
using Respond = std::function<void(CommandResult)>;

enum class CommandKind { Immediate, Asynchronous };

// What a command body receives besides its arguments.
struct CommandContext {
  engine::Host host;
  std::shared_ptr<engine::EngineState> engine;
};

using CommandBody = std::function<CommandResult(const Json& args, const CommandContext& ctx)>;

struct Command {
  CommandKind kind = CommandKind::Asynchronous;
  CommandBody body;
};

class CommandTable {
 public:
  void add(std::string name, CommandKind kind, CommandBody body);
  const Command* find(std::string_view name) const;  // exact, case-sensitive
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

struct Call {
  std::string name;
  Json args;  // the arguments object (null when the page sent none)
  Respond respond;
};

// Answers false for a name that is not in the table (the shell then rejects the call with
// its "not found" text), true for every name that is, whatever the outcome. Immediate
// commands have answered when it returns; asynchronous ones answer from their task on
// `runner`, or at once with a refusal when the runner cannot take the task: the work never
// runs on the caller's thread.
bool invoke_dispatch(const CommandTable& table, const CommandContext& ctx, Call call,
                     TaskRunner& runner);

// --- Reading arguments (the texts are shared with the shell's facilities) -----------------
using decode::invalid_args;
using decode::read_arg;

std::expected<std::vector<std::string>, std::string> decode_string_list(const Json& v);
std::expected<std::vector<std::uint8_t>, std::string> decode_bytes(const Json& v);

}  // namespace ardel::app
