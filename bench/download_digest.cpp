// The model download's last step: from the end of the transfer (the final progress event,
// sent once the body has ended and the ".partial" file is on the disk) to the model ready
// under its name, with the real `download_model` against the hub's stand-in on loopback.
// The digest is taken as the bytes arrive, so that step no longer reads the file. Beside it,
// in the same run, what that step cost before: the same, plus the separate read of the whole
// file for its SHA-256 (`hash::file_sha256` through one 1 MiB buffer, the page cache warm as
// right after a download).
//
// Usage: download_digest [MIB]   (default 512; the file goes to a temporary folder, removed
//                                 at the end)
// Three rounds, the best of each figure. Prints both, their ratio, and what they come to for
// the largest catalogue model (about 8 GB: the read grows with the size, what is left does
// not); asserts nothing.
#include "engine/catalogue.hpp"
#include "engine/download.hpp"
#include "fake_hub.hpp"
#include "scratch.hpp"
#include "util/hash.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Notes when the final progress event (received equal to total) is sent.
class TransferEnd final : public ardel::EventSink {
 public:
  void emit(std::string_view, const ardel::Json& payload) override {
    if (payload.value("received", std::uint64_t{0}) != payload.value("total", std::uint64_t{1})) return;
    std::lock_guard lk(mutex_);
    at_ = Clock::now();
  }
  std::optional<Clock::time_point> at() const {
    std::lock_guard lk(mutex_);
    return at_;
  }
  void reset() {
    std::lock_guard lk(mutex_);
    at_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> at_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = ardel::bench::count_argument(argc, argv, 1, 512);
  const std::uint64_t size = mib * 1048576;
  ardel::bench::ScratchFolder scratch;
  if (!scratch) return 0;
  const fs::path& folder = scratch.path();
  const fs::path models = folder / "models";

  ardel::fakes::FakeHub hub;
  const auto& row = ardel::engine::embedder_model();
  const auto published = hub.add_file(std::string(row.repo), std::string(row.file), size, 7);
  TransferEnd sink;
  ardel::engine::Host host{folder, {}, &sink};
  const ardel::engine::HubClient client{hub.base()};
  const fs::path final_path = ardel::engine::model_path(models, row);

  double best_now = 1e30;
  double best_read = 1e30;
  double best_transfer = 1e30;
  bool verified = true;
  for (int round = 0; round < 3; ++round) {
    std::error_code ec;
    fs::remove(final_path, ec);
    sink.reset();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto start = Clock::now();
    auto placed = ardel::engine::download_model(host, models, client, row, cancel);
    const auto ready = Clock::now();
    const auto end = sink.at();
    if (!placed || !end) {
      std::fprintf(stderr, "download failed: %s\n", placed ? "no final event" : placed.error().c_str());
      return 0;
    }
    best_now = std::min(best_now, ms(ready - *end));
    best_transfer = std::min(best_transfer, ms(*end - start));

    // What the last step did before: read the whole file again for its digest.
    std::vector<std::byte> buffer(ardel::engine::kDigestBuffer);
    const auto read_start = Clock::now();
    auto digest = ardel::hash::file_sha256(*placed, buffer);
    best_read = std::min(best_read, ms(Clock::now() - read_start));
    verified = verified && digest && *digest == published.sha256;
  }

  const double before = best_now + best_read;
  const double mb = static_cast<double>(size) / 1e6;
  const double per_8gb = 8e9 / static_cast<double>(size);
  std::printf("model download, %llu MiB from the hub's stand-in on loopback (best of 3 rounds)\n",
              static_cast<unsigned long long>(mib));
  std::printf("  transfer (request to the final progress event)        %9.1f ms  (%.0f MB/s, digest taken as the bytes arrive)\n",
              best_transfer, mb / (best_transfer / 1000));
  std::printf("  transfer end -> model ready, now                      %9.1f ms\n", best_now);
  std::printf("  the separate read of the file it no longer does       %9.1f ms  (%.0f MB/s)\n", best_read,
              mb / (best_read / 1000));
  std::printf("  transfer end -> model ready, before (the two above)   %9.1f ms\n", before);
  // The read grows with the file; what is left now does not (a rename and two syncs).
  std::printf("ratio now / before: %.3f (digest %s); for the 8 GB model: %.1f s before, some %.0f ms now\n",
              best_now / before, verified ? "verified" : "NOT VERIFIED", (best_now + best_read * per_8gb) / 1000,
              best_now);
  return 0;
}
