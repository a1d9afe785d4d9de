#pragma once
// What the chat and embedding tests share: a scratch application (resource folder with
// binaries/llama-server linked to the stand-in, data folder, event recorder), model files
// that tell the stand-in how to behave, and its request log.
#include "engine/engine.hpp"
#include "engine/server.hpp"
#include "util/http.hpp"
#include "engine/host.hpp"
#include "util/json.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ardel::engine::chat_test {

namespace fs = std::filesystem;

inline fs::path standin_path() {
  return fs::path(ARDEL_TEST_BIN_DIR) / "fakes" / "llama_server" / "llama-server";
}

// Every event the page would receive, and the command answers put in the same sequence (the
// shell's one ordered queue), so that tests can read their order.
class Recorder final : public EventSink {
 public:
  struct Entry {
    std::string name;  // the event, or "answer"
    Json payload;
  };
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lk(mutex_);
    entries_.push_back({std::string(event), payload});
  }
  void answer(const Json& value) {
    std::lock_guard lk(mutex_);
    entries_.push_back({"answer", value});
  }
  std::vector<Entry> entries() const {
    std::lock_guard lk(mutex_);
    return entries_;
  }
  // The deltas of the token events of one request id, in order.
  std::vector<std::string> tokens(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& e : entries()) {
      if (e.name == "engine://token" && e.payload["id"] == id) out.push_back(e.payload["delta"]);
    }
    return out;
  }
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& e : entries()) n += e.name == name ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Waits up to a few seconds for a condition that another process or thread makes true.
inline bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Each test gets a fresh application folder and engine record. Starting a stand-in costs a
// readiness cycle, so a chat server that a test leaves alive is handed to the next test of
// the run (with its log emptied); tests that stop or kill it simply get a new one.
class StandinTest : public ::testing::Test {
 protected:
  struct Pool {
    fs::path dir;                // holds the script and the request log of every stand-in
    std::optional<Server> chat;  // a live chat server waiting for the next test
  };
  inline static Pool* pool_ = nullptr;

  static void SetUpTestSuite() {
    pool_ = new Pool;
    std::string pattern = (fs::temp_directory_path() / "ardel-chat-pool-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    pool_->dir = pattern;
  }

  static void TearDownTestSuite() {
    if (pool_->chat) server_stop(std::move(*pool_->chat));
    std::error_code ec;
    fs::remove_all(pool_->dir, ec);
    delete pool_;
    pool_ = nullptr;
  }

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ardel-chat-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "binaries");
    fs::create_symlink(standin_path(), root_ / "binaries" / "llama-server");
    app_.resource_dir = root_;
    app_.data_dir = root_ / "data";
    app_.events = recorder_.get();
    log_ = pool_->dir / "requests.log";
    std::ofstream(log_, std::ios::trunc).close();
    script(Json::object());
  }

  void TearDown() override {
    std::optional<Server> chat;
    {
      auto engine = state_->engine.lock();
      chat = std::exchange(engine->chat, std::nullopt);
    }
    if (chat && chat->child.pid() == pooled_pid_ && !chat->child.try_wait()) {
      // One more exchange, so that the log lines of this test's requests are written before
      // the next test empties the log.
      http::Request probe;
      probe.url = "http://127.0.0.1:" + std::to_string(chat->port) + "/health";
      probe.timeout_ms = 2000;
      (void)http::fetch(probe);
      pool_->chat = std::move(chat);
    } else if (chat) {
      server_stop(std::move(*chat));
    }
    stop_servers(*state_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path script_path() const { return pool_->dir / "script.json"; }

  // A model file whose content is the stand-in's behaviour, logging into the test's log.
  fs::path model_file(Json behaviour, const std::string& name = "chat.gguf") {
    behaviour["log"] = log_.string();
    auto path = root_ / "models" / name;
    write_text(path, dump_json(behaviour));
    return path;
  }

  // What the running stand-ins answer from now on ({"chat": {...}, "embed": {...}}).
  void script(const Json& sections) {
    auto tmp = pool_->dir / "script.json.tmp";
    write_text(tmp, dump_json(sections));
    fs::rename(tmp, script_path());
  }

  // Puts a chat server that answers as `sections` say (see script) in the chat slot: the
  // one left by an earlier test when it still runs, else a new one.
  std::uint16_t start_chat(const Json& sections = Json::object()) {
    script(sections);
    std::optional<Server> server;
    if (pool_->chat && !pool_->chat->child.try_wait()) server = std::exchange(pool_->chat, std::nullopt);
    pool_->chat.reset();
    if (!server) {
      Json behaviour = {{"script", script_path().string()}};
      auto started = server_start(*state_, app_, model_file(behaviour), "ministral-3b",
                                  {"-c", "4096", "-ngl", "0", "-t", "2"});
      EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
      if (!started) return 0;
      server = std::move(*started);
    }
    pooled_pid_ = server->child.pid();
    auto engine = state_->engine.lock();
    engine->chat = std::move(*server);
    return engine->chat->port;
  }

  // The stand-in's log, one JSON object per line.
  std::vector<Json> log_records() const {
    std::vector<Json> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      if (auto v = parse_json(line)) out.push_back(*v);
    }
    return out;
  }

  // The bodies received on one path, waiting until `expected` of them were logged (the log
  // line is written once the answer has gone out).
  std::vector<std::string> bodies(const std::string& path, std::size_t expected) const {
    std::vector<std::string> out;
    eventually([&] {
      out.clear();
      for (const auto& r : log_records()) {
        if (r.value("event", "") == "request" && r.value("path", "") == path) out.push_back(r["body"]);
      }
      return out.size() >= expected;
    });
    return out;
  }

  std::vector<Json> starts() const {
    std::vector<Json> out;
    for (const auto& r : log_records()) {
      if (r.value("event", "") == "start") out.push_back(r);
    }
    return out;
  }

  fs::path root_;
  fs::path log_;
  pid_t pooled_pid_ = -1;
  std::shared_ptr<EngineState> state_ = std::make_shared<EngineState>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  Host app_;
};

}  // namespace ardel::engine::chat_test
