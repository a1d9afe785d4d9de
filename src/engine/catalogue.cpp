/*
 * Holds the model rows in a static array and derives lookups, file paths and install states from
 * them. Lookups return pointers into that array, so callers may keep them and must not free them.
 * Install states are not cached: each request reads the file system again, and a file that cannot
 * be examined counts as not installed or as zero bytes rather than raising an error.
 */
#include "engine/catalogue.hpp"

#include <sys/stat.h>

#include <system_error>

namespace ardel::engine {
namespace {

namespace fs = std::filesystem;

// The label's "·" is a middle dot (U+00B7).
constexpr std::array<ModelSpec, 4> kCatalogue{{
    {"ministral-3b", "Ministral 3 \u00b7 3 milliards de param\u00e8tres",
     "mistralai/Ministral-3-3B-Instruct-2512-GGUF", "Ministral-3-3B-Instruct-2512-Q4_K_M.gguf", 2.0,
     HardwareProfile::Eco},
    {"ministral-8b", "Ministral 3 \u00b7 8 milliards de param\u00e8tres",
     "mistralai/Ministral-3-8B-Instruct-2512-GGUF", "Ministral-3-8B-Instruct-2512-Q4_K_M.gguf", 5.2,
     HardwareProfile::Standard},
    {"ministral-14b", "Ministral 3 \u00b7 14 milliards de param\u00e8tres",
     "mistralai/Ministral-3-14B-Instruct-2512-GGUF", "Ministral-3-14B-Instruct-2512-Q4_K_M.gguf",
     8.2, HardwareProfile::Ample},
    {kEmbedderId, "Lecteur de coh\u00e9rence", "vorna-tegel/multilingual-e5-base-gguf",
     "multilingual-e5-base-Q8_0.gguf", 0.3, std::nullopt},
}};

// Returns the address of the row itself, not of a copy, so the span must view storage that
// outlives the caller's use; both callers pass the static array or a part of it.
std::expected<const ModelSpec*, std::string> find_in(std::span<const ModelSpec> rows,
                                                     std::string_view id) {
  for (const auto& row : rows) {
    if (row.id == id) return &row;
  }
  return std::unexpected(std::string(kUnknownModel));
}

}  // namespace

Json ModelSpec::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["label"] = label;
  out["repo"] = repo;
  out["file"] = file;
  out["profile"] = profile ? Json(profile_text(*profile)) : Json(nullptr);
  out["approxGb"] = approx_gb;
  return out;
}

// Row positions matter: the chat models are indexes 0 to 2 and the embedder is index 3. A chat row
// inserted before the embedder would be missing from this list and be returned as the embedder,
// unless both numbers change too.
std::span<const ModelSpec> chat_models() { return std::span(kCatalogue).first(3); }
const ModelSpec& embedder_model() { return kCatalogue[3]; }

std::expected<const ModelSpec*, std::string> find_model(std::string_view id) {
  return find_in(kCatalogue, id);
}

std::expected<const ModelSpec*, std::string> find_chat_model(std::string_view id) {
  return find_in(chat_models(), id);
}

std::expected<fs::path, std::string> resolve_models_dir(const Host& host) {
  if (host.data_dir.empty()) {
    return std::unexpected(std::string("dossier de données introuvable : ") +
                           "the application data folder could not be determined");
  }
  return host.data_dir / "models";
}

bool model_present(const fs::path& path) {
  // The error_code overload reports a failure instead of throwing, so a missing or unreadable path
  // answers false, as does a directory bearing the model's name.
  std::error_code ec;
  auto st = fs::status(path, ec);  // follows links
  return !ec && st.type() == fs::file_type::regular;
}

fs::path model_path(const fs::path& models_dir, const ModelSpec& spec) {
  return models_dir / std::string(spec.file);
}

fs::path partial_path(const fs::path& models_dir, const ModelSpec& spec) {
  // The suffix follows the whole file name, extension included, so "x.gguf" becomes
  // "x.gguf.partial" and cannot be taken for the finished model.
  return models_dir / (std::string(spec.file) + ".partial");
}

namespace {
// The length the file system reports (links followed), 0 when it cannot be read. For a
// directory this is whatever the file system says its length is.
std::uint64_t reported_length(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return 0;
  if (st.type() == fs::file_type::regular) {
    auto size = fs::file_size(path, ec);
    // The file can vanish between the two calls. On failure file_size returns the largest value of
    // its type, so the error code has to decide.
    return ec ? 0 : size;
  }
  // file_size refuses anything but regular files; the directory's own length comes from stat.
  struct ::stat raw{};
  if (::stat(path.c_str(), &raw) != 0) return 0;
  // A negative length is turned into 0 first, because the cast would make -1 an enormous unsigned
  // size.
  return raw.st_size < 0 ? 0 : static_cast<std::uint64_t>(raw.st_size);
}
}  // namespace

std::uint64_t partial_size(const fs::path& models_dir, const ModelSpec& spec) {
  return reported_length(partial_path(models_dir, spec));
}

Json ModelEntry::to_json() const {
  // The row pointer is dereferenced unchecked and is null by default, so it must be set before
  // this call, as list_model_entries does.
  Json out = spec->to_json();
  out["installed"] = installed;
  out["recommended"] = recommended;
  out["partialBytes"] = partial_bytes;
  out["sizeBytes"] = size_bytes;
  return out;
}

Json ModelInstallState::to_json() const {
  Json out = Json::object();
  out["installed"] = installed;
  out["partialBytes"] = partial_bytes;
  out["approxGb"] = approx_gb;
  return out;
}

std::vector<ModelEntry> list_model_entries(const fs::path& models_dir, HardwareProfile profile) {
  // Exactly one row suits each profile; compared by id so only one entry is ever recommended.
  std::string_view recommended_id;
  // For the Standard profile the scan stops at the second row and keeps "ministral-8b"; were no
  // row to match, the id would stay empty and no entry would be recommended.
  for (const auto& row : chat_models()) {
    if (row.profile == profile) {
      recommended_id = row.id;
      break;
    }
  }
  std::vector<ModelEntry> entries;
  for (const auto& row : chat_models()) {
    ModelEntry entry;
    // The loop variable is a reference into the static array, so this pointer remains valid after
    // the loop; iterating by value would leave it dangling.
    entry.spec = &row;
    auto path = model_path(models_dir, row);
    entry.installed = model_present(path);
    entry.recommended = row.id == recommended_id;
    entry.partial_bytes = partial_size(models_dir, row);
    // Measured independently of the presence test: a directory at this path gives installed false,
    // yet may report a non-zero size.
    entry.size_bytes = reported_length(path);
    entries.push_back(entry);
  }
  return entries;
}

ModelInstallState embedder_install_state(const fs::path& models_dir) {
  const auto& row = embedder_model();
  // The values are positional and must follow the field order of ModelInstallState. The 0.3
  // repeats the embedder row's approximate size, so the two have to change together.
  return {model_present(model_path(models_dir, row)), partial_size(models_dir, row), 0.3};
}

}  // namespace ardel::engine
