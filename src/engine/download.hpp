#pragma once
// Model download: one catalogue file from the model hub into "<file>.partial" beside its final
// name, resumed with a range request, reported to the page through "engine://download",
// stopped by the download's cancel flag, checked by size and SHA-256 against the hub's own
// record, and only then renamed into place. Plus the two page commands that drive it.
#include "engine/catalogue.hpp"
#include "engine/engine.hpp"
#include "engine/host.hpp"
#include "util/json.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::engine {

inline constexpr const char* kDownloadEvent = "engine://download";
// A transfer that receives nothing for this long ends as a lost connection (or an
// unreachable file before the answer): a stalled hub must never hold the download forever.
inline constexpr long kStallSeconds = 60;
// At most one progress event in this interval while the bytes arrive.
inline constexpr std::chrono::milliseconds kProgressInterval{200};

// Payload of "engine://download": "modelId", "received", "total".
struct DownloadProgress {
  std::string model_id;
  std::uint64_t received = 0;
  std::uint64_t total = 0;

  Json to_json() const;
};

// How the download reaches the hub: its origin (no trailing slash), how long a silent
// transfer is tolerated, and the clock that paces the progress events.
struct HubClient {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  std::string base;
  long stall_seconds = kStallSeconds;
  Clock clock = [] { return std::chrono::steady_clock::now(); };
};

// The compiled-in hub origin. Only the test build lets ARDEL_TEST_HUB point it elsewhere.
std::string hub_base();
HubClient default_hub_client();

// The hub's record of one file of a repository.
struct HubLfs {
  std::string sha256;
  std::uint64_t size = 0;
};
struct HubSibling {
  std::string rfilename;
  std::optional<HubLfs> lfs;
};

// Reads the model-information answer. Unknown keys are ignored; a known key twice in one
// object, a missing required key or a value of the wrong kind makes it unreadable (the
// error is the reader's own English description).
std::expected<std::vector<HubSibling>, std::string> parse_repo_info(std::string_view body);

// The digest of a ".partial" file is taken as its bytes are written; the bytes already there
// when a download resumes are read for it through one buffer of this size.
inline constexpr std::size_t kDigestBuffer = 1 << 20;

// Brings the row's file into the models folder and answers its final path, or the French
// error text. Takes no lock; reads `cancel` through its own reference. `host` only sends the
// progress events.
std::expected<std::filesystem::path, std::string> download_model(
    const Host& host, const std::filesystem::path& models_dir, const HubClient& client,
    const ModelSpec& row, std::shared_ptr<std::atomic<bool>> cancel);

// The page commands. engine_download answers null once the file is in place; one download
// runs at a time, each with a fresh cancel flag. engine_cancel_download raises the current
// flag and answers null.
std::expected<Json, std::string> engine_download(EngineState& state, const Host& host,
                                                 std::string_view model_id,
                                                 const HubClient& client);
std::expected<Json, std::string> engine_cancel_download(EngineState& state);

}  // namespace ardel::engine
