/*
 * Turns the page's text into a call and sees its answer back under the same id. read_message
 * touches no router state and reports a bad message as a refusal inside the PageMessage; route
 * then answers that refusal, or passes the arguments to handle_plugin or the command handler.
 * Answers leave through the shared outbox, at once or later from a callback that carries the id.
 */
#include "shell/ipc.hpp"

#include <cctype>
#include <exception>

namespace ardel::shell {

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::optional<std::uint64_t> salvage_id(std::string_view raw) {
  // The page's script always writes the id first: {"id":123,...}
  static constexpr std::string_view head = "{\"id\":";
  if (!raw.starts_with(head)) return std::nullopt;
  std::uint64_t id = 0;
  size_t i = head.size();
  size_t digits = 0;
  // Sixteen digits at most, so the sum cannot overflow 64 bits. {"id":42,"cmd" gives 4, then 42,
  // and stops at the comma; a seventeenth digit fails the comma test below.
  while (i < raw.size() && std::isdigit(static_cast<unsigned char>(raw[i])) && digits < 16) {
    id = id * 10 + static_cast<std::uint64_t>(raw[i] - '0');
    ++i;
    ++digits;
  }
  // Without the comma the number may be cut short, and answering a wrong id would settle another
  // call.
  if (digits == 0 || i >= raw.size() || raw[i] != ',') return std::nullopt;
  return id;
}

IpcRouter::IpcRouter(const AppConfig& config, std::shared_ptr<Outbox> outbox, AppHandle app,
                     CommandHandler commands)
    : config_(config), outbox_(std::move(outbox)), app_(std::move(app)), commands_(std::move(commands)) {}

void IpcRouter::add_facility(std::shared_ptr<Facility> facility) {
  for (auto& f : facilities_) {
    if (f->name() == facility->name()) {
      // The newcomer takes the old one's place, so the registration order holds.
      f = std::move(facility);
      return;
    }
  }
  facilities_.push_back(std::move(facility));
}

void IpcRouter::reply(std::uint64_t id, std::expected<Json, std::string> result) {
  outbox_->answer(id, result);
}

PageMessage read_message(std::string_view raw, std::size_t max_bytes) {
  PageMessage out;
  auto refuse = [&](std::string text) {
    out.id = salvage_id(raw);
    out.refusal = std::move(text);
    return std::move(out);
  };
  if (raw.size() > max_bytes) {
    return refuse("message refusé : trop volumineux (" + std::to_string(raw.size()) + " octets ; au plus " +
                  std::to_string(max_bytes) + ")");
  }
  auto parsed = read_json(raw);
  if (!parsed) {
    return refuse(parsed.error() == JsonFault::TooDeep
                      ? "message illisible : imbrication trop profonde (plus de " + std::to_string(kMaxJsonDepth) +
                            " niveaux)"
                      : std::string("message illisible : JSON invalide"));
  }
  if (!parsed->is_object()) return refuse("message illisible : JSON invalide");
  Json& m = *parsed;
  auto id_it = m.find("id");
  // A negative, fractional or text id counts as none.
  if (id_it == m.end() || !id_it->is_number_unsigned()) return out;  // nothing to answer
  out.id = id_it->get<std::uint64_t>();
  auto cmd_it = m.find("cmd");
  if (cmd_it == m.end() || !cmd_it->is_string()) {
    out.refusal = "message illisible : nom de commande manquant";
    return out;
  }
  out.cmd = std::move(cmd_it->get_ref<std::string&>());
  // Absent or null args leave the default empty object.
  if (auto args_it = m.find("args"); args_it != m.end() && !args_it->is_null()) out.args = std::move(*args_it);
  return out;
}

void IpcRouter::handle(std::string_view raw) { route(read_message(raw)); }

void IpcRouter::route(PageMessage message) {
  if (!message.id) return;
  const std::uint64_t id = *message.id;
  if (message.refusal) {
    reply(id, std::unexpected(std::move(*message.refusal)));
    return;
  }
  const std::string& cmd = message.cmd;

  // Nothing a facility or the command handler throws may leave this function: it runs on the
  // window's thread, inside its loop. The call is answered with the text instead.
  try {
    if (cmd.starts_with("plugin:")) {
      handle_plugin(id, cmd, std::move(message.args));
      return;
    }
    // The callback holds the outbox and the id, not the router, so a command may answer long after
    // this returns.
    auto outbox = outbox_;
    bool handled = commands_ && commands_(cmd, std::move(message.args), [outbox, id](std::expected<Json, std::string> r) {
                     outbox->answer(id, r);
                   });
    // A handler that returns false must not have called its respond, since the call is answered
    // here.
    if (!handled) reply(id, std::unexpected(command_not_found(cmd)));
  } catch (const std::exception& e) {
    reply(id, std::unexpected(std::string("erreur interne : ") + e.what()));
  }
}

void IpcRouter::handle_plugin(std::uint64_t id, std::string_view cmd, Json args) {
  // For "plugin:event|listen", rest is "event|listen", the bar is at 5, and the two halves are
  // "event" and "listen".
  std::string_view rest = cmd.substr(std::string_view("plugin:").size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) {
    reply(id, std::unexpected(command_not_found(cmd)));
    return;
  }
  std::string_view facility = rest.substr(0, bar);
  std::string_view operation = rest.substr(bar + 1);
  // Checked before any dispatch, so the built-in event and resources operations need the
  // capability too.
  if (!config_.allows(facility, operation)) {
    reply(id, std::unexpected("Command " + std::string(cmd) + " not allowed by the capabilities of window " +
                              config_.window.label));
    return;
  }
  // The event facility belongs to the shell itself: events go to every listener of the page,
  // which keeps its handlers by event name.
  if (facility == "event") {
    if (operation == "listen") {
      // The page's script ignores this number and keeps its own listener id, so unlisten has
      // nothing to undo here.
      reply(id, Json(next_listener_.fetch_add(1)));
    } else if (operation == "unlisten") {
      reply(id, Json(nullptr));
    } else {  // emit, emit_to
      auto event = args.find("event");
      if (event == args.end() || !event->is_string()) {
        reply(id, std::unexpected(std::string("invalid args `event` for command `emit`")));
        return;
      }
      // The event is queued before the emit is answered; a missing payload is sent as null.
      outbox_->emit(event->get<std::string>(), args.contains("payload") ? args.at("payload") : Json(nullptr));
      reply(id, Json(nullptr));
    }
    return;
  }
  for (const auto& f : facilities_) {
    if (f->name() == facility) {
      auto outbox = outbox_;
      f->call(operation, std::move(args), app_, [outbox, id](FacilityResult r) { outbox->answer(id, r); });
      return;
    }
  }
  // Reached when no facility is registered under the name resources, since the loop above would
  // have taken the call.
  if (facility == "resources" && operation == "close") {
    // Whichever facility holds the resource lets it go; an unknown one is already closed.
    if (auto rid = args.find("rid"); rid != args.end() && rid->is_number_unsigned()) {
      // Facilities are asked in registration order until one says it closed the resource. A
      // missing or malformed rid is also answered with null.
      for (const auto& f : facilities_) {
        if (f->close_resource(rid->get<std::uint64_t>())) break;
      }
    }
    reply(id, Json(nullptr));
    return;
  }
  // The capabilities allow the name, but no registered facility bears it.
  reply(id, std::unexpected("Command " + std::string(cmd) + " is not available in this shell"));
}

}  // namespace ardel::shell
