#pragma once
// Messages from the page: {"id": N, "cmd": NAME, "args": {...}}. Names that begin with
// "plugin:" go to a facility ("plugin:" + facility + "|" + operation) after the capability
// check; every other name goes to the application's command handler. Each message is
// answered exactly once through the outbox; a malformed message (bad JSON, invalid UTF-8,
// wrong shape, nested deeper than kMaxJsonDepth, larger than kMaxMessageBytes) is answered
// with an error text when its id can be read, and dropped otherwise. Reading a message
// (read_message) needs no thread of its own; routing it does (see Inbox). Arguments are
// moved from the message to their command or facility, never copied. Nothing here ever
// throws.
#include "shell/app_handle.hpp"
#include "shell/config.hpp"
#include "shell/facility.hpp"
#include "shell/outbox.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::shell {

// The largest message read. The largest legitimate one is an export handed to write_export
// as a list of byte values, about 3.6 characters a byte: the plain-text export of a
// 750 kB novel makes a 2.8 MB message, its EPUB about 1.1 MB.
inline constexpr std::size_t kMaxMessageBytes = 64u << 20;

// A message once read: its id (none: nothing to answer, it is dropped), and either its
// command name and arguments or the text to answer it with.
struct PageMessage {
  std::optional<std::uint64_t> id;
  std::string cmd;
  Json args = Json::object();
  std::optional<std::string> refusal;
};

// Reads one message on any thread. Never throws.
PageMessage read_message(std::string_view raw, std::size_t max_bytes = kMaxMessageBytes);

using CommandRespond = std::function<void(std::expected<Json, std::string>)>;
// Answers false when the name is not a command.
using CommandHandler = std::function<bool(std::string name, Json args, CommandRespond respond)>;

class IpcRouter {
 public:
  IpcRouter(const AppConfig& config, std::shared_ptr<Outbox> outbox, AppHandle app,
            CommandHandler commands);

  // Facilities in registration order; a name already in use replaces the earlier one.
  void add_facility(std::shared_ptr<Facility> facility);
  const std::vector<std::shared_ptr<Facility>>& facilities() const { return facilities_; }

  // Reads and routes one message (read_message, then route).
  void handle(std::string_view raw_message);
  // Routes a message read by read_message: answers its refusal, or hands its arguments on.
  void route(PageMessage message);

 private:
  void handle_plugin(std::uint64_t id, std::string_view cmd, Json args);
  void reply(std::uint64_t id, std::expected<Json, std::string> result);

  const AppConfig& config_;
  std::shared_ptr<Outbox> outbox_;
  AppHandle app_;
  CommandHandler commands_;
  std::vector<std::shared_ptr<Facility>> facilities_;
  std::atomic<std::uint64_t> next_listener_{1};
};

// The shell's answer to a name that is neither a command nor a facility's operation:
// "Command NAME not found".
std::string command_not_found(std::string_view name);

// The id at the head of a message that could not be parsed, if one can be read.
std::optional<std::uint64_t> salvage_id(std::string_view raw);

}  // namespace ardel::shell
