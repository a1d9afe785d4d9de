/*
 * Gives each download test its own data folder, event recorder and local hub. A test publishes a
 * generated file, then downloads it through a client that points at the hub. The outcome is read
 * from the models folder, the recorded events and the hub's request log. Downloads may run on
 * another thread, so the recorder locks its list and the partial file is polled.
 */
#pragma once
// What the download tests share: a temporary application data folder, an event sink that
// records what the page would receive, and the hub's stand-in serving generated files.
#include "engine/catalogue.hpp"
#include "engine/download.hpp"
#include "engine/host.hpp"
#include "fakes/hub/fake_hub.hpp"
#include "util/hash.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ardel::engine::test {

namespace fs = std::filesystem;

struct RecordedEvent {
  std::string name;
  Json payload;
};

class RecordingSink final : public EventSink {
 public:
  // The hook runs before the lock is taken, so it may throw or call events() without blocking the
  // recorder.
  void emit(std::string_view event, const Json& payload) override {
    if (on_emit) on_emit(event, payload);
    std::lock_guard lk(mutex_);
    events_.push_back({std::string(event), payload});
  }
  // Returns a copy, so the caller can walk it while further events arrive.
  std::vector<RecordedEvent> events() const {
    std::lock_guard lk(mutex_);
    return events_;
  }
  // Not covered by the mutex: change it only while no download is running.
  std::function<void(std::string_view, const Json&)> on_emit;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

// A scratch folder removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ardel-download-XXXXXX").string();
    // Throws because GoogleTest's fatal assertions cannot be used in a constructor.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken write permission off the folder, and its entries could not be removed
    // without it. Only the top folder is restored.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class DownloadTest : public ::testing::Test {
 protected:
  // Only the paths are set here; the data folder itself is not created.
  DownloadTest() {
    app.data_dir = temp.path() / "data";
    app.events = &sink;
    models = app.data_dir / "models";
  }

  // Publishes the row's file on the stand-in (3 to 8 MiB, so the 1 MiB digest buffer loops).
  fakes::HubFile publish(const ModelSpec& row, std::uint64_t size, std::uint64_t seed = 7) {
    return hub.add_file(std::string(row.repo), std::string(row.file), size, seed);
  }

  HubClient client(long stall_seconds = kStallSeconds) const { return {hub.base(), stall_seconds}; }

  std::expected<fs::path, std::string> download(const ModelSpec& row, long stall_seconds = kStallSeconds) {
    // Every call in a test passes the same cancel flag.
    return download_model(app, models, client(stall_seconds), row, flag);
  }

  fs::path final_of(const ModelSpec& row) const { return model_path(models, row); }
  fs::path partial_of(const ModelSpec& row) const { return partial_path(models, row); }

  // The "engine://download" payloads received, in order.
  std::vector<Json> progress() const {
    std::vector<Json> out;
    for (const auto& e : sink.events()) {
      if (e.name == kDownloadEvent) out.push_back(e.payload);
    }
    return out;
  }

  // Waits until the ".partial" file holds at least `bytes` bytes.
  bool wait_for_partial(const ModelSpec& row, std::uint64_t bytes) const {
    // 1000 rounds of 10 ms give up after about ten seconds, so a download that never starts fails
    // the test instead of hanging it.
    for (int i = 0; i < 1000; ++i) {
      if (partial_size(models, row) >= bytes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Declared first and so destroyed last: the folder is removed after the hub and the sink are
  // gone.
  TempDir temp;
  RecordingSink sink;
  Host app;
  fs::path models;
  fakes::FakeHub hub;
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
};

inline const ModelSpec& embedder() { return embedder_model(); }
inline const ModelSpec& small_chat() { return chat_models()[0]; }

}  // namespace ardel::engine::test
