#include "engine/commands.hpp"

#include "engine/server.hpp"
#include "util/scope_exit.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ardel::engine {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotDownloaded = "ce modèle n'est pas encore téléchargé";
constexpr const char* kKeepNotInstalled = "l'assistance à garder n'est pas installée";
constexpr const char* kDownloadRunning = "une installation est en cours ; attendez qu'elle finisse";
constexpr const char* kOtherStarting = "une autre assistance est en train de se préparer";
constexpr const char* kStartBroken = "démarrage du moteur impossible : erreur interne";

int context_size(HardwareProfile profile) {
  switch (profile) {
    case HardwareProfile::Eco: return 4096;
    case HardwareProfile::Standard: return 8192;
    case HardwareProfile::Ample: return 16384;
  }
  return 4096;
}

}  // namespace

HardwareProbe system_probe() {
  return [](const fs::path& folder) { return probe_hardware(folder); };
}

std::vector<std::string> chat_server_arguments(const ModelSpec& spec, const HardwareInfo& hw) {
  const bool offload = hw.vram_gb >= spec.approx_gb * 1.3 || hw.unified_memory;
  // Signed, so that a machine with fewer than two processors does not wrap around.
  const std::int64_t threads = std::max<std::int64_t>(1, static_cast<std::int64_t>(hw.cores) - 2);
  return {"-c", std::to_string(context_size(hw.profile)),
          "-ngl", offload ? "999" : "0",
          "-t", std::to_string(threads)};
}

Result engine_status(EngineState& state) { return derive_status(*state.engine.lock()).to_json(); }

Result engine_start(EngineState& state, const Host& host, std::string_view model_id,
                    const HardwareProbe& probe) {
  auto spec = find_chat_model(model_id);
  if (!spec) return std::unexpected(spec.error());
  auto models_dir = resolve_models_dir(host);
  if (!models_dir) return std::unexpected(models_dir.error());
  const auto path = model_path(*models_dir, **spec);
  if (!model_present(path)) return std::unexpected(std::string(kNotDownloaded));
  const std::string id((*spec)->id);

  {
    // A start always restarts: the running server is stopped even when it serves this model.
    auto engine = state.engine.lock();
    if (auto chat = std::exchange(engine->chat, std::nullopt)) server_stop(std::move(*chat));
    engine->starting_model = id;
  }
  host.emit(kStatusEvent, EngineStatus::starting(id).to_json());

  // Should the probe or the start throw, the mark is cleared all the same and the page told
  // the start failed, or the status would read "starting" for ever.
  ScopeExit unwinding([&] {
    state.engine.lock()->starting_model.reset();
    host.emit(kStatusEvent, EngineStatus::failed(kStartBroken).to_json());
  });
  const auto hw = probe(*models_dir);
  auto started = server_start(state, host, path, id, chat_server_arguments(**spec, hw));
  unwinding.dismiss();

  auto engine = state.engine.lock();
  engine->starting_model.reset();
  if (!started) {
    host.emit(kStatusEvent, EngineStatus::failed(started.error()).to_json());
    return std::unexpected(started.error());
  }
  // Overlapping starts: the last to finish keeps its server; one stored meanwhile by another
  // start is let go (killed without waiting; it is reaped in the background).
  engine->chat.reset();
  engine->chat = std::move(*started);
  watch_chat_server(state, host, *engine->chat);
  auto running = EngineStatus::running(id);
  host.emit(kStatusEvent, running.to_json());
  return running.to_json();
}

Result engine_stop(EngineState& state, const Host& host) {
  auto engine = state.engine.lock();
  if (auto chat = std::exchange(engine->chat, std::nullopt)) server_stop(std::move(*chat));
  host.emit(kStatusEvent, EngineStatus::off().to_json());
  return Json(nullptr);
}

Result engine_shutdown(EngineState& state) {
  stop_servers(state);
  return Json(nullptr);
}

Result engine_release_embedder(EngineState& state) {
  auto embedder = std::exchange(state.engine.lock()->embedder, std::nullopt);
  if (embedder) server_stop(std::move(*embedder));
  return Json(nullptr);
}

Result engine_models(const Host& host, const HardwareProbe& probe) {
  auto models_dir = resolve_models_dir(host);
  if (!models_dir) return std::unexpected(models_dir.error());
  const auto hw = probe(*models_dir);
  Json out = Json::array();
  for (const auto& entry : list_model_entries(*models_dir, hw.profile)) out.push_back(entry.to_json());
  return out;
}

Result engine_embedder(const Host& host) {
  auto models_dir = resolve_models_dir(host);
  if (!models_dir) return std::unexpected(models_dir.error());
  return embedder_install_state(*models_dir).to_json();
}

Result engine_hardware(const Host& host, const HardwareProbe& probe) {
  auto models_dir = resolve_models_dir(host);
  if (!models_dir) return std::unexpected(models_dir.error());
  return probe(*models_dir).to_json();
}

Result engine_runtime_available(const Host& host) {
  return Json(find_llama_server(host).has_value());
}

Result engine_free_space(EngineState& state, const Host& host, std::string_view keep) {
  auto kept = find_chat_model(keep);
  if (!kept) return std::unexpected(kept.error());
  auto models_dir = resolve_models_dir(host);
  if (!models_dir) return std::unexpected(models_dir.error());
  if (!model_present(model_path(*models_dir, **kept))) {
    return std::unexpected(std::string(kKeepNotInstalled));
  }

  // Held from the checks through every deletion: no start, download or chat request can
  // touch the record or the files meanwhile.
  auto engine = state.engine.lock();
  if (engine->downloading) return std::unexpected(std::string(kDownloadRunning));
  if (engine->starting_model && *engine->starting_model != keep) {
    return std::unexpected(std::string(kOtherStarting));
  }
  if (engine->chat && engine->chat->model_id != keep) {
    auto chat = std::exchange(engine->chat, std::nullopt);
    server_stop(std::move(*chat));
    host.emit(kStatusEvent, EngineStatus::off().to_json());
  }

  std::uint64_t freed = 0;
  for (const auto& row : chat_models()) {
    if (row.id == keep) continue;
    for (const auto& path : {model_path(*models_dir, row), partial_path(*models_dir, row)}) {
      struct ::stat st{};
      if (::stat(path.c_str(), &st) != 0) continue;  // absent: nothing to free
      // unlink, not remove(): a directory in a model's place is not ours to delete.
      if (::unlink(path.c_str()) != 0) {
        return std::unexpected("impossible d'effacer " + std::string(row.file) + " : " +
                               std::strerror(errno));
      }
      freed += st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    }
  }
  return Json(freed);
}

}  // namespace ardel::engine
