#pragma once
// Embeddings for the coherence reader: the embedding model runs in a second inference
// server of its own, started on demand and kept in the engine's `embedder` slot so that
// later calls reuse it, until the page releases it.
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

// The embedding server's own arguments: embedding mode, mean pooling, a 512-token context
// with logical and physical batches of 512, up to 99 layers on the GPU (no hardware probe
// for this small model).
const std::vector<std::string>& embedder_arguments();

// {"input":[...texts...],"model":"lecteur-coherence"}, compact, keys in that order.
std::string embed_body(const std::vector<std::string>& texts);

// "http://127.0.0.1:PORT/v1/embeddings"
std::string embed_url(std::uint16_t port);

struct EmbedItem {
  std::vector<float> embedding;
  std::uint64_t index = 0;
};

// The items of the server's answer ({"data":[{"embedding":[...],"index":N}, ...]}, other
// keys ignored), in the server's order. nullopt when the answer is unreadable: not JSON,
// a missing or mistyped `data`, `embedding` or `index`, a value outside the 32-bit float
// range, or a repeated `data`, `embedding` or `index` key (which a plain JSON reader would
// silently settle by keeping the last).
std::optional<std::vector<EmbedItem>> parse_embeddings(std::string_view body);

// One vector per text, in the order of `texts`, each value a 32-bit float written in its
// shortest form. An empty list is answered without a request (the server is still started
// when none runs). Errors are the French texts the page shows.
std::expected<Json, std::string> engine_embed(EngineState& state, const Host& host,
                                              const std::vector<std::string>& texts);

}  // namespace ardel::engine
