#pragma once
// Shared pieces of the engine tests: temporary folders, an event recorder, and the
// llama-server stand-in (placed in a binaries/ folder or a PATH directory of the test's own,
// its behaviour written into the model file, its log read back).
#include "engine/catalogue.hpp"
#include "engine/engine.hpp"
#include "engine/host.hpp"
#include "util/json.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ardel::engine::harness {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override;
  std::vector<std::pair<std::string, Json>> events() const;
  // The payloads of "engine://status", in order, as compact JSON texts.
  std::vector<std::string> statuses() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

fs::path standin_binary();
void write_text(const fs::path& path, std::string_view text);
void write_bytes(const fs::path& path, std::size_t count);
std::vector<Json> read_log(const fs::path& path);
// The pids of the stand-in's "start" records, in order (one per process that used the log).
std::vector<int> logged_pids(const fs::path& log);
// The last of them, or 0 when none was logged.
int logged_pid(const fs::path& log);
// True when the process exists and has not ended (a zombie counts as ended).
bool process_alive(int pid);
// True when /proc has no entry at all for it (ended and reaped).
bool process_gone(int pid);
// Polls the condition every 20 ms, up to `limit`; the result of its last evaluation.
template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);  // value nullptr: unset
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A test with an application of its own: data folder, resource folder with binaries/, the
// engine record and an event recorder. At the end, every stand-in it started must be gone.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts the stand-in (a symbolic link to it) at `dir`/llama-server.
  fs::path install_standin(const fs::path& dir) const;
  fs::path binaries_dir() const { return app_.resource_dir / "binaries"; }
  fs::path models_dir() const { return app_.data_dir / "models"; }
  fs::path log_for(std::string_view name) const { return tmp_.path() / (std::string(name) + ".log"); }
  // Writes the model file of a catalogue row with the stand-in's behaviour (a "log" key is
  // added, named after the row's id) and answers the log's path.
  fs::path write_model(std::string_view id, Json behaviour = Json::object());
  // Remembers a log whose stand-in must be gone at the end of the test.
  void watch_log(const fs::path& log) { watched_.push_back(log); }

  TempDir tmp_;
  Host app_;
  RecordingSink sink_;
  std::shared_ptr<EngineState> state_ = std::make_shared<EngineState>();
  std::optional<ScopedEnv> ready_ms_;
  std::vector<fs::path> watched_;
};

template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace ardel::engine::harness
