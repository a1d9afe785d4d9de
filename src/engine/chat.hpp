#pragma once
// Chat requests to the local inference server that runs the chosen chat model: the page's
// request, the body the server receives, and the two commands that ask for an answer,
// whole (engine_complete) or streamed piece by piece to the page (engine_generate).
#include "engine/engine.hpp"
#include "engine/host.hpp"
#include "util/json.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::engine {

// One earlier message of a conversation, as the page writes it ("user", "assistant").
struct Turn {
  std::string role;
  std::string content;
};

// The page's chat request. `id` names the slot in which the page collects a streamed answer.
struct Request {
  std::string id;
  std::string system;
  std::vector<Turn> messages;
  float temperature = 0.9f;
  std::uint32_t max_tokens = 512;
};

// Decodes the page's `request` argument (camelCase keys, unknown keys ignored, absent
// `temperature` and `maxTokens` take their defaults, null is a wrong type). The error is
// the JSON decoder's English message, which the shell puts after its invalid-args text.
std::expected<Request, std::string> decode_request(const Json& value);

// A 32-bit float as a JSON number that prints as the float's shortest text, with a
// decimal point (0.85f as 0.85, not 0.8500000238418579; 1 as 1.0). Not finite: null.
Json float_json(float value);

// The body sent to "/v1/chat/completions", keys in this order: messages, temperature,
// max_tokens, stream. The system text always comes first; a turn keeps the role
// "assistant" only when written exactly so, every other role is sent as "user".
std::string chat_body(const Request& request, bool stream);

// "http://127.0.0.1:PORT/v1/chat/completions"
std::string chat_url(std::uint16_t port);

// The answer of a whole (non-streamed) body: the first choice's message content, "" when
// there is no choice or the content is null or absent. nullopt when the body is not such
// an answer (not JSON, no `choices` list, a choice without a `message`, ...).
std::optional<std::string> whole_answer(std::string_view body);

inline constexpr const char* kTokenEvent = "engine://token";
inline constexpr const char* kDoneEvent = "engine://done";

using Result = std::expected<Json, std::string>;

// The whole answer as a JSON text, exactly as received. Emits nothing. A body longer than
// 64 KiB + 4 KiB per token asked for is not read further: the answer is unreadable.
Result engine_complete(EngineState& state, const Request& request);

// Streams the answer: one "engine://token" {id, delta} per non-empty piece, in order, then
// one "engine://done" {id, error}, and only then answers null or the same error. Without a
// chat server it answers at once, with no event. Every event is handed to `host` before the
// function returns, so the page sees the tokens, then done, then the command's answer.
// A server that writes far more than asked for (more than 32 bytes of text, or 64 KiB +
// 4 KiB of stream, per token asked for) is stopped there: the answer ends normally with
// the pieces relayed before.
Result engine_generate(EngineState& state, const Host& host, const Request& request);

}  // namespace ardel::engine
