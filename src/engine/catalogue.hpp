#pragma once
// The four models the engine knows, compiled in (three sizes of one chat model, one per
// machine profile, and the embedding model of the coherence reader), the models folder, and
// what the page is told about what is installed.
#include "engine/gpu.hpp"
#include "engine/host.hpp"
#include "util/json.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::engine {

struct ModelSpec {
  std::string_view id;
  std::string_view label;
  std::string_view repo;
  std::string_view file;
  double approx_gb = 0;
  std::optional<HardwareProfile> profile;  // absent for the embedding model

  // "id", "label", "repo", "file", "profile" (null when absent), "approxGb".
  Json to_json() const;
};

inline constexpr std::string_view kEmbedderId = "lecteur-coherence";
inline constexpr const char* kUnknownModel = "modèle inconnu";

// The three chat rows, in catalogue order (every list of chat models follows it).
std::span<const ModelSpec> chat_models();
// The embedding row.
const ModelSpec& embedder_model();

// Exact lookups (case included). find_model knows all four rows; find_chat_model only the
// three chat rows. Both answer "modèle inconnu" otherwise, without echoing the id.
std::expected<const ModelSpec*, std::string> find_model(std::string_view id);
std::expected<const ModelSpec*, std::string> find_chat_model(std::string_view id);

// The application data folder joined with "models"; "dossier de données introuvable : "
// and the cause when the data folder cannot be told. Creates nothing.
std::expected<std::filesystem::path, std::string> resolve_models_dir(const Host& host);

// The presence test: the path's metadata can be read (links followed) and it is a regular
// file. A ".partial" file is never a model.
bool model_present(const std::filesystem::path& path);
// The models folder joined with the row's file.
std::filesystem::path model_path(const std::filesystem::path& models_dir, const ModelSpec& spec);
// The models folder joined with the row's file followed by ".partial".
std::filesystem::path partial_path(const std::filesystem::path& models_dir, const ModelSpec& spec);
// Length of the row's ".partial" file; 0 when it cannot be read.
std::uint64_t partial_size(const std::filesystem::path& models_dir, const ModelSpec& spec);

struct ModelEntry {
  const ModelSpec* spec = nullptr;
  bool installed = false;
  bool recommended = false;
  std::uint64_t partial_bytes = 0;
  std::uint64_t size_bytes = 0;

  // The row's keys, then "installed", "recommended", "partialBytes", "sizeBytes".
  Json to_json() const;
};

struct ModelInstallState {
  bool installed = false;
  std::uint64_t partial_bytes = 0;
  double approx_gb = 0.3;

  Json to_json() const;  // "installed", "partialBytes", "approxGb"
};

// One entry per chat row, in catalogue order; exactly one recommended (the profile's row).
std::vector<ModelEntry> list_model_entries(const std::filesystem::path& models_dir,
                                           HardwareProfile profile);
ModelInstallState embedder_install_state(const std::filesystem::path& models_dir);

}  // namespace ardel::engine
