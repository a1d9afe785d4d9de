#pragma once
// Bodies of the engine commands. Each returns its JSON answer or its French error text.
// Commands that probe the hardware take the probe as a parameter, so that tests can give
// a made-up machine; the registration passes the real one.
#include "engine/catalogue.hpp"
#include "engine/engine.hpp"
#include "engine/gpu.hpp"
#include "engine/host.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::engine {

using Result = std::expected<Json, std::string>;

// The machine as it is now (probe_hardware with the system's sources).
HardwareProbe system_probe();

Result engine_status(EngineState& state);
// (Re)starts the chat server for a chat model: "starting", then "running" or "failed".
// Answers {"status":"running","modelId":...} or the start's error text.
Result engine_start(EngineState& state, const Host& host, std::string_view model_id,
                    const HardwareProbe& probe = system_probe());
// Stops the chat server (if any) and sends "off", also when nothing ran.
Result engine_stop(EngineState& state, const Host& host);
// Stops the chat server, then the embedding server; sends nothing.
Result engine_shutdown(EngineState& state);
// Takes the embedding server out under the lock and stops it after releasing the lock.
Result engine_release_embedder(EngineState& state);

// Immediate commands: no lock taken.
Result engine_models(const Host& host, const HardwareProbe& probe = system_probe());
Result engine_embedder(const Host& host);
Result engine_hardware(const Host& host, const HardwareProbe& probe = system_probe());
Result engine_runtime_available(const Host& host);

// Deletes the other chat models' files and ".partial" files (stopping another model's chat
// server first, with "off"); answers the bytes freed.
Result engine_free_space(EngineState& state, const Host& host, std::string_view keep);

// The chat server's extra arguments for this machine: "-c" by profile, "-ngl" 999 when the
// card holds the model with room to spare (or memory is unified) else 0, "-t" cores − 2 but
// at least 1.
std::vector<std::string> chat_server_arguments(const ModelSpec& spec, const HardwareInfo& hw);

}  // namespace ardel::engine
