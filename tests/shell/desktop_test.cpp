// The desktop's platform-neutral core, without a window: the page's messages reach the
// application's commands with the application handle, answers and events leave in one
// ordered batch, the page is served with the build's script hash, and the exit runs once.
#include "shell/desktop.hpp"

#include "brotli.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace ardel::shell {
namespace {

class ExitFacility final : public Facility {
 public:
  explicit ExitFacility(std::vector<std::string>& log) : log_(log) {}
  std::string_view name() const override { return "sql"; }
  void call(std::string_view, Json, const AppHandle&, FacilityRespond respond) override {
    respond(Json("done"));
  }
  void on_exit() override { log_.push_back("facility"); }

 private:
  std::vector<std::string>& log_;
};

struct CoreFixture : ::testing::Test {
  const std::string index = testing::brotli_compress("<!doctype html><title>ardel</title>");
  const std::vector<EmbeddedAsset> assets{{"/index.html", index}};
  std::atomic<int> wakes{0};
  std::vector<std::string> log;
  std::unique_ptr<DesktopCore> core;

  void SetUp() override {
    DesktopSetup setup;
    setup.config.window.label = "main";
    setup.config.csp = {{"script-src", {"'self'"}}};
    setup.config.allowed = {"sql|load"};
    setup.page = PageFiles{&assets, "'sha256-abc'"};
    setup.facilities = {std::make_shared<ExitFacility>(log)};
    setup.make_commands = [this](const AppHandle& app) -> CommandHandler {
      return [this, app](std::string name, Json, CommandRespond respond) {
        if (name != "ping") return false;
        app.emit("pong://event", Json(1));  // through the application handle's channel
        respond(Json("pong"));
        log.push_back("command");
        return true;
      };
    };
    setup.on_exit = [this] { log.push_back("application"); };
    core = std::make_unique<DesktopCore>(std::move(setup), DesktopCore::Hooks{[this] { ++wakes; }, {}, "/opt/ardel/ardel"});
  }

  Json batch() {
    std::string text = core->take_batch();
    return text.empty() ? Json::array() : Json::parse(text);
  }
};

TEST_F(CoreFixture, AnEventEmittedByACommandGoesOutBeforeItsAnswer) {
  core->handle_message(R"({"id":7,"cmd":"ping","args":{}})");
  EXPECT_GE(wakes.load(), 1);
  Json items = batch();
  ASSERT_EQ(items.size(), 2u) << items.dump();
  EXPECT_EQ(items[0]["kind"], "event");
  EXPECT_EQ(items[0]["event"], "pong://event");
  EXPECT_EQ(items[1]["kind"], "answer");
  EXPECT_EQ(items[1]["id"], 7);
  EXPECT_EQ(items[1]["value"], "pong");
  EXPECT_TRUE(core->app().data_dir.is_absolute());
  // The facilities' handle carries the program's path the backend read at start-up.
  EXPECT_EQ(core->app().executable, "/opt/ardel/ardel");
}

TEST_F(CoreFixture, ServesTheIndexWithTheBuildsScriptHash) {
  Response index = core->serve(Request{"/index.html"});
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.bytes, "<!doctype html><title>ardel</title>");
  ASSERT_NE(index.header("Content-Security-Policy"), nullptr);
  EXPECT_EQ(*index.header("Content-Security-Policy"), "script-src 'self' 'sha256-abc'");
}

TEST_F(CoreFixture, AClosingPageStillGetsAnswersButNoEventsAndTheExitRunsOnce) {
  core->begin_close();
  core->handle_message(R"({"id":8,"cmd":"ping","args":{}})");
  Json items = batch();
  ASSERT_EQ(items.size(), 1u) << items.dump();
  EXPECT_EQ(items[0]["kind"], "answer");

  core->finish();
  core->finish();
  EXPECT_TRUE(core->finished());
  EXPECT_EQ(log, (std::vector<std::string>{"command", "facility", "application"}));
  // Nothing reaches the page any more, and nothing is handled.
  core->handle_message(R"({"id":9,"cmd":"ping","args":{}})");
  core->handle_message(R"({"id":10,"cmd":"plugin:sql|load","args":{}})");
  EXPECT_TRUE(batch().empty());
  EXPECT_EQ(log.size(), 3u);
}

}  // namespace
}  // namespace ardel::shell
