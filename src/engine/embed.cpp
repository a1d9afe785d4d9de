/*
 * Turns a list of texts into a JSON array of embedding vectors by posting them to a local server
 * over HTTP. engine_embed first gets a port from embedder_port, which reuses the server kept in
 * EngineState or starts one and stores it there. The request then goes out through embed_url and
 * embed_body, and parse_embeddings checks the answer strictly before the vectors are put in index
 * order. The engine lock guards only the stored server: it is not held during the start or the
 * HTTP exchange.
 */
#include "engine/embed.hpp"

#include "engine/catalogue.hpp"
#include "engine/chat.hpp"
#include "engine/server.hpp"
#include "util/http.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace ardel::engine {
namespace {

// This text is a whole answer; the three below end in a colon and a space because a cause is
// appended to them.
constexpr const char* kNotInstalled = "le lecteur de cohérence n'est pas installé";
constexpr const char* kNoAnswer = "le lecteur de cohérence ne répond pas : ";
constexpr const char* kRefused = "le lecteur de cohérence a refusé la demande : ";
constexpr const char* kUnreadable = "réponse du lecteur de cohérence illisible : ";

// Where a JSON value sits in the answer, as far as the duplicate check cares.
enum class Role { Root, Data, Item, Other };

struct Frame {
  Role role = Role::Other;
  // The key read last in this object. When a container opens, its parent's last key tells which
  // role it takes.
  std::string last_key;
  std::set<std::string, std::less<>> keys;  // the keys of ours seen in this object
};

// The answer's port: the stored server's, or that of a server started now. Errors are the
// texts of the models folder, the presence test and the start.
std::expected<std::uint16_t, std::string> embedder_port(EngineState& state, const Host& host) {
  // The guard lives only as long as this if statement, so the lock is free again before the folder
  // lookup and the start.
  if (auto engine = state.engine.lock(); engine->embedder) return engine->embedder->port;
  auto models = resolve_models_dir(host);
  if (!models) return std::unexpected(models.error());
  const auto path = model_path(*models, embedder_model());
  if (!model_present(path)) return std::unexpected(std::string(kNotInstalled));
  // The lock is free while the server starts (up to the readiness deadline).
  auto started = server_start(state, host, path, kEmbedderId, embedder_arguments());
  if (!started) return std::unexpected(started.error());

  auto engine = state.engine.lock();
  if (!engine->embedder) {
    // The port is read from the stored server, since the local one has been moved from.
    engine->embedder = std::move(*started);
    return engine->embedder->port;
  }
  // Another call stored its server meanwhile: the first one stored stays, ours is stopped
  // (its end awaited) before the lock is let go.
  server_stop(std::move(*started));
  return engine->embedder->port;
}

}  // namespace

const std::vector<std::string>& embedder_arguments() {
  static const std::vector<std::string> args{"--embedding", "--pooling", "mean", "-c",   "512",
                                             "-b",          "512",       "-ub",  "512", "-ngl", "99"};
  return args;
}

std::string embed_body(const std::vector<std::string>& texts) {
  Json body = Json::object();
  body["input"] = texts;
  body["model"] = kEmbedderId;
  return dump_json(body);
}

std::string embed_url(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/v1/embeddings";
}

// Items come back in the answer's own order, unsorted. One bad entry makes the whole answer
// nullopt, so a caller never gets a partial list.
std::optional<std::vector<EmbedItem>> parse_embeddings(std::string_view body) {
  std::vector<Frame> stack;
  bool repeated = false;
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: {
        // For {"data":[{"index":0,"embedding":[0.5]}]} the roles are Root, Data, Item, then Other
        // for the embedding array. An object nested inside an Item is Other, so its own "index"
        // key is not counted as a repeat.
        Role role = stack.empty() ? Role::Root : stack.back().role == Role::Data ? Role::Item : Role::Other;
        stack.push_back({role, {}, {}});
        break;
      }
      case Json::parse_event_t::array_start: {
        bool data = !stack.empty() && stack.back().role == Role::Root && stack.back().last_key == "data";
        stack.push_back({data ? Role::Data : Role::Other, {}, {}});
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (stack.empty() || !parsed.is_string()) break;
        Frame& frame = stack.back();
        frame.last_key = parsed.get<std::string>();
        const bool ours = (frame.role == Role::Root && frame.last_key == "data") ||
                          (frame.role == Role::Item && (frame.last_key == "index" || frame.last_key == "embedding"));
        // The JSON reader silently keeps the last of two equal keys: {"index":0,"index":1} would
        // pass as index 1. Each object has its own set, so two items may both have an "index".
        if (ours && !frame.keys.insert(frame.last_key).second) repeated = true;
        break;
      }
      case Json::parse_event_t::value:
        break;
    }
    // Returning false would drop the value from the parsed result; this callback only watches.
    return true;
  };
  // The last argument turns exceptions off: malformed text gives a discarded value, tested next.
  Json answer = Json::parse(body.begin(), body.end(), watch, false);
  if (answer.is_discarded() || repeated || !answer.is_object()) return std::nullopt;

  auto data = answer.find("data");
  if (data == answer.end() || !data->is_array()) return std::nullopt;
  std::vector<EmbedItem> items;
  items.reserve(data->size());
  for (const auto& entry : *data) {
    if (!entry.is_object()) return std::nullopt;
    auto embedding = entry.find("embedding");
    auto index = entry.find("index");
    if (embedding == entry.end() || !embedding->is_array()) return std::nullopt;
    // A negative index such as -1 or a fractional form such as 1.0 is refused here.
    if (index == entry.end() || !index->is_number_unsigned()) return std::nullopt;
    EmbedItem item;
    item.index = index->get<std::uint64_t>();
    item.embedding.reserve(embedding->size());
    for (const auto& value : *embedding) {
      if (!value.is_number()) return std::nullopt;
      const float x = static_cast<float>(value.get<double>());
      // Beyond the 32-bit range a value would become infinite and reach the page as null.
      if (!std::isfinite(x)) return std::nullopt;
      item.embedding.push_back(x);
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::expected<Json, std::string> engine_embed(EngineState& state, const Host& host,
                                              const std::vector<std::string>& texts) {
  auto port = embedder_port(state, host);
  if (!port) return std::unexpected(port.error());
  // Tested after the port, so an empty list still starts the server if needed and still reports a
  // missing model.
  if (texts.empty()) return Json::array();

  http::Request req;
  req.method = "POST";
  req.url = embed_url(*port);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = embed_body(texts);
  auto response = http::fetch(req);
  if (!response) {
    const auto& error = response.error();
    // A Body failure means the answer broke off while being read; other failures are reported as
    // no answer.
    if (error.kind == http::Failure::Body) return std::unexpected(kUnreadable + error.cause);
    return std::unexpected(kNoAnswer + error.cause);
  }
  if (http::is_error_status(response->head.status)) {
    return std::unexpected(kRefused + http::status_cause(response->head));
  }
  auto items = parse_embeddings(response->body);
  if (!items) return std::unexpected(kUnreadable + http::decode_cause(req.url));
  // Callers match vectors to texts by position, so two texts answered by one vector must fail
  // rather than shift the pairing.
  if (items->size() != texts.size()) {
    return std::unexpected("le lecteur de cohérence a rendu " + std::to_string(items->size()) + " vecteurs pour " +
                           std::to_string(texts.size()) + " passages");
  }
  // Gaps and repeats among the indices are not ours to judge: equal indices keep the
  // server's order.
  std::stable_sort(items->begin(), items->end(),
                   [](const EmbedItem& a, const EmbedItem& b) { return a.index < b.index; });
  // Items that arrived with indices 1, 0 are now 0, 1; the index itself is dropped from the
  // result.
  Json vectors = Json::array();
  for (const auto& item : *items) {
    Json vector = Json::array();
    for (float x : item.embedding) vector.push_back(float_json(x));
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

}  // namespace ardel::engine
