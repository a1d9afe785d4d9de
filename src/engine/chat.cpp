#include "engine/chat.hpp"

#include "engine/sse.hpp"
#include "util/decode.hpp"
#include "util/http.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

namespace ardel::engine {
namespace {

constexpr const char* kNotStarted = "le moteur n'est pas démarré";
constexpr const char* kNoAnswer = "le moteur ne répond pas : ";
constexpr const char* kRefused = "le moteur a refusé la demande : ";
constexpr const char* kUnreadable = "réponse du moteur illisible : ";
constexpr const char* kBroken = "flux interrompu : ";

// --- The decoder's messages -------------------------------------------------------------
// The page's arguments are refused with the English messages of a typed JSON decoder:
// "missing field `id`", "invalid type: null, expected f32", ...

using decode::as_string;
using decode::invalid_type;
using decode::missing_field;
using decode::shortest;

std::expected<float, std::string> as_f32(const Json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  return static_cast<float>(v.get<double>());
}

std::expected<std::uint32_t, std::string> as_u32(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(decode::invalid_value(v, "u32"));
    }
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0) return std::unexpected(decode::invalid_value(v, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  return std::unexpected(invalid_type(v, "u32"));
}

std::expected<Turn, std::string> as_turn(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct Turn"));
  Turn turn;
  bool has_role = false;
  bool has_content = false;
  for (const auto& [key, value] : v.items()) {
    if (key == "role") {
      auto text = as_string(value);
      if (!text) return std::unexpected(text.error());
      turn.role = std::move(*text);
      has_role = true;
    } else if (key == "content") {
      auto text = as_string(value);
      if (!text) return std::unexpected(text.error());
      turn.content = std::move(*text);
      has_content = true;
    }
  }
  if (!has_role) return std::unexpected(missing_field("role"));
  if (!has_content) return std::unexpected(missing_field("content"));
  return turn;
}

std::expected<std::vector<Turn>, std::string> as_turns(const Json& v) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<Turn> turns;
  turns.reserve(v.size());
  for (const auto& item : v) {
    auto turn = as_turn(item);
    if (!turn) return std::unexpected(turn.error());
    turns.push_back(std::move(*turn));
  }
  return turns;
}

std::optional<std::uint16_t> chat_port(EngineState& state) {
  auto engine = state.engine.lock();
  if (!engine->chat) return std::nullopt;
  return engine->chat->port;
}

http::Request chat_request(std::uint16_t port, const Request& request, bool stream) {
  http::Request req;
  req.method = "POST";
  req.url = chat_url(port);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = chat_body(request, stream);
  return req;
}

// A server that ignores `max_tokens` may go on writing for as long as it likes. What a model
// writes is bounded by what it was asked for: a token of these models' vocabularies is a few
// bytes of text (a French word piece averages about four; the longest run to a couple of
// dozen), so an answer of `max_tokens` tokens holds far less than 32 bytes of text per
// token asked for. Past that, the stream is not an answer to this request any more: it ends
// there, as if the writer had stopped it, and what came before stays.
std::uint64_t text_bound(std::uint32_t max_tokens) {
  return 32 * std::max<std::uint64_t>(max_tokens, 1);
}

// What the server may send, framing included: a streamed token costs a few hundred bytes of
// event-stream JSON, a whole answer less; 4 KiB per token asked for, with 64 KiB for the
// rest of the answer, is several times that. This also holds the memory that one endless
// line (or endless comments) could take.
std::uint64_t body_bound(std::uint32_t max_tokens) {
  return 64 * 1024 + 4 * 1024 * static_cast<std::uint64_t>(max_tokens);
}

// A head with an error status is kept for the refusal's text and ends the exchange there.
http::OnHead keep_refusal(std::optional<http::Head>& refused) {
  return [&refused](const http::Head& h) {
    if (!http::is_error_status(h.status)) return true;
    refused = h;
    return false;
  };
}

// Every failure of the exchange that is not a refusal by status, by kind.
std::string exchange_error(const http::Error& error, const char* body_prefix) {
  if (error.kind == http::Failure::Body) return body_prefix + error.cause;
  return kNoAnswer + error.cause;
}

}  // namespace

std::expected<Request, std::string> decode_request(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct Request"));
  Request request;
  bool has_id = false;
  bool has_system = false;
  bool has_messages = false;
  // Keys in the page's order, as a typed decoder visits them: the first bad value wins,
  // then missing keys are reported in declaration order.
  for (const auto& [key, v] : value.items()) {
    if (key == "id") {
      auto text = as_string(v);
      if (!text) return std::unexpected(text.error());
      request.id = std::move(*text);
      has_id = true;
    } else if (key == "system") {
      auto text = as_string(v);
      if (!text) return std::unexpected(text.error());
      request.system = std::move(*text);
      has_system = true;
    } else if (key == "messages") {
      auto turns = as_turns(v);
      if (!turns) return std::unexpected(turns.error());
      request.messages = std::move(*turns);
      has_messages = true;
    } else if (key == "temperature") {
      auto t = as_f32(v);
      if (!t) return std::unexpected(t.error());
      request.temperature = *t;
    } else if (key == "maxTokens") {
      auto n = as_u32(v);
      if (!n) return std::unexpected(n.error());
      request.max_tokens = *n;
    }
  }
  if (!has_id) return std::unexpected(missing_field("id"));
  if (!has_system) return std::unexpected(missing_field("system"));
  if (!has_messages) return std::unexpected(missing_field("messages"));
  return request;
}

Json float_json(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  // The float's shortest text has at most 9 significant digits, so the double read back
  // from it prints as that same text. Both conversions ignore the process's locale, which
  // follows the writer's (a French one would otherwise read "0.85" as 0).
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return Json(static_cast<double>(value));
  double read_back = 0;
  if (std::from_chars(buf, end, read_back).ec != std::errc()) return Json(static_cast<double>(value));
  return Json(read_back);
}

std::string chat_body(const Request& request, bool stream) {
  Json messages = Json::array();
  auto message = [](std::string_view role, const std::string& content) {
    Json m = Json::object();
    m["role"] = role;
    m["content"] = content;
    return m;
  };
  messages.push_back(message("system", request.system));
  for (const auto& turn : request.messages) {
    messages.push_back(message(turn.role == "assistant" ? "assistant" : "user", turn.content));
  }
  Json body = Json::object();
  body["messages"] = std::move(messages);
  body["temperature"] = float_json(request.temperature);
  body["max_tokens"] = request.max_tokens;
  body["stream"] = stream;
  return dump_json(body);
}

std::string chat_url(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions";
}

std::optional<std::string> whole_answer(std::string_view body) {
  auto content = first_choice_content(body, "message");
  if (!content) return std::nullopt;
  return content->value_or(std::string());
}

Result engine_complete(EngineState& state, const Request& request) {
  auto port = chat_port(state);
  if (!port) return std::unexpected(std::string(kNotStarted));
  const http::Request req = chat_request(*port, request, false);

  const std::uint64_t limit = body_bound(request.max_tokens);
  std::optional<http::Head> refused;
  std::string body;
  bool too_long = false;
  auto head = http::perform(
      req,
      keep_refusal(refused),
      [&](std::string_view piece) {
        if (body.size() + piece.size() > limit) {
          too_long = true;
          return false;
        }
        body.append(piece);
        return true;
      });
  if (refused) return std::unexpected(kRefused + http::status_cause(*refused));
  if (too_long) {
    return std::unexpected(std::string(kUnreadable) + "response body larger than " + std::to_string(limit) +
                           " bytes for url (" + req.url + ")");
  }
  if (!head) return std::unexpected(exchange_error(head.error(), kUnreadable));
  auto answer = whole_answer(body);
  if (!answer) return std::unexpected(kUnreadable + http::decode_cause(req.url));
  return Json(std::move(*answer));
}

Result engine_generate(EngineState& state, const Host& host, const Request& request) {
  auto port = chat_port(state);
  if (!port) return std::unexpected(std::string(kNotStarted));
  const http::Request req = chat_request(*port, request, true);
  const std::string& id = request.id;

  SseDecoder decoder;
  const std::uint64_t text_limit = text_bound(request.max_tokens);
  const std::uint64_t body_limit = body_bound(request.max_tokens);
  std::uint64_t text_sent = 0;
  std::uint64_t received = 0;
  bool enough = false;  // the server went far past what was asked: the stream ends here
  const SseDecoder::OnDelta on_delta = [&](std::string&& delta) {
    if (enough) return;
    if (text_sent + delta.size() > text_limit) {
      enough = true;
      return;
    }
    text_sent += delta.size();
    Json payload = Json::object();
    payload["id"] = id;
    payload["delta"] = std::move(delta);
    host.emit(kTokenEvent, payload);
  };
  std::optional<http::Head> refused;
  std::exception_ptr failure;  // nothing may be thrown through the HTTP library
  auto head = http::perform(
      req,
      keep_refusal(refused),
      [&](std::string_view piece) {
        try {
          received += piece.size();
          if (received > body_limit) enough = true;
          if (!enough) decoder.feed(piece, on_delta);
          return !enough;
        } catch (...) {
          failure = std::current_exception();
          return false;
        }
      });
  // What is left in the decoder is an unfinished last line: it is dropped.

  std::optional<std::string> error;
  if (refused) {
    error = kRefused + http::status_cause(*refused);
  } else if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      error = std::string("erreur interne : ") + e.what();
    } catch (...) {
      error = "erreur interne";
    }
  } else if (!head && !enough) {
    error = exchange_error(head.error(), kBroken);
  }

  Json done = Json::object();
  done["id"] = id;
  done["error"] = error ? Json(*error) : Json(nullptr);
  host.emit(kDoneEvent, done);
  if (error) return std::unexpected(std::move(*error));
  return Json(nullptr);
}

}  // namespace ardel::engine
