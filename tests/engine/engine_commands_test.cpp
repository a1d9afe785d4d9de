// The engine commands with a made-up machine and the llama-server stand-in.
#include "engine/commands.hpp"

#include "engine/server.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <future>

#include <signal.h>

namespace ardel::engine {
namespace {

namespace fs = std::filesystem;
using namespace harness;

// Builds the figures a case needs. Total RAM only follows the profile (Ample 32, Standard 16, Eco
// 4), and available RAM and free disk are the same for each machine, so cases differ by profile,
// cores, VRAM and unified memory alone.
HardwareInfo machine(HardwareProfile profile, std::uint32_t cores, double vram_gb = 0, bool unified = false) {
  HardwareInfo hw;
  hw.total_ram_gb = profile == HardwareProfile::Ample ? 32 : profile == HardwareProfile::Standard ? 16 : 4;
  hw.available_ram_gb = 2;
  hw.cores = cores;
  hw.vram_gb = vram_gb;
  hw.unified_memory = unified;
  hw.free_disk_gb = 50;
  hw.profile = profile;
  return hw;
}

// The probe ignores the folder it is given and holds its own copy of the figures, so it stays
// valid after the caller's temporary is gone.
HardwareProbe fixed(HardwareInfo hw) {
  return [hw](const fs::path&) { return hw; };
}

// Two dereferences: the first opens the lookup's result, the second follows what it holds to the
// row. Neither is checked, so pass only an id that the table has.
const ModelSpec& row(std::string_view id) { return **find_model(id); }

// Writes the expected status through dump_json, so that answers and events can be compared as
// text. An empty field name leaves out the second key: status_text("off") holds the status alone,
// while a model id or a failure message goes under the field that is named.
std::string status_text(std::string_view status, std::string_view field = {}, std::string_view value = {}) {
  Json j = {{"status", status}};
  if (!field.empty()) j[std::string(field)] = value;
  return dump_json(j);
}

TEST(ChatArguments, FollowTheMachine) {
  struct Case {
    std::string id;
    HardwareInfo hw;
    std::vector<std::string> expected;
  };
  using P = HardwareProfile;
  // Threads are the cores less two, but at least one: 12 gives 10, while 3, 2 and 1 all give 1.
  // The layers go to the GPU (999) or stay off it (0) according to VRAM: the 3b passes at 2.6 and
  // not at 2.5, the 8b at 8.0 and not at 6.0. Unified memory gives 999 even at 6.0. Each model is
  // paired with a single profile here, so the table alone does not tell which of the two sets -c.
  const std::vector<Case> cases = {
      {"ministral-3b", machine(P::Eco, 8), {"-c", "4096", "-ngl", "0", "-t", "6"}},
      {"ministral-8b", machine(P::Standard, 12, 8.0), {"-c", "8192", "-ngl", "999", "-t", "10"}},
      {"ministral-8b", machine(P::Standard, 12, 6.0), {"-c", "8192", "-ngl", "0", "-t", "10"}},
      {"ministral-8b", machine(P::Standard, 4, 6.0, true), {"-c", "8192", "-ngl", "999", "-t", "2"}},
      {"ministral-14b", machine(P::Ample, 2, 12.0), {"-c", "16384", "-ngl", "999", "-t", "1"}},
      {"ministral-14b", machine(P::Ample, 1, 10.0), {"-c", "16384", "-ngl", "0", "-t", "1"}},
      {"ministral-3b", machine(P::Eco, 3, 2.6), {"-c", "4096", "-ngl", "999", "-t", "1"}},
      {"ministral-3b", machine(P::Eco, 64, 2.5), {"-c", "4096", "-ngl", "0", "-t", "62"}},
  };
  for (const auto& c : cases) {
    // The same model id comes back in several rows, so cores and VRAM are needed to tell which one
    // failed.
    SCOPED_TRACE(c.id + " cores " + std::to_string(c.hw.cores) + " vram " + std::to_string(c.hw.vram_gb));
    EXPECT_EQ(chat_server_arguments(row(c.id), c.hw), c.expected);
  }
}

class CommandsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    exe_ = install_standin(binaries_dir());
  }
  // Returns only once the server answers or the start has failed, so a test that needs to look at
  // the state in between must call it from another thread. The fixed probe keeps the arguments
  // independent of the computer running the tests.
  Result start(std::string_view id, HardwareInfo hw = machine(HardwareProfile::Standard, 8)) {
    return engine_start(*state_, app_, id, fixed(hw));
  }
  Json status() { return *engine_status(*state_); }
  // Gives the readiness requests the model's server has logged so far. The default "" skips
  // entries without a path, such as the one that records argv. A non-empty result means that the
  // process is up and that its start has reached the waiting phase.
  std::vector<Json> probes(std::string_view id) {
    std::vector<Json> out;
    for (auto& r : read_log(log_for(id))) {
      if (r.value("path", "") == "/health") out.push_back(r);
    }
    return out;
  }
  fs::path exe_;
};

TEST_F(CommandsTest, StartRunsTheModelWithArgumentsFittedToTheMachine) {
  struct Case {
    std::string id;
    HardwareInfo hw;
    std::vector<std::string> extra;
  };
  using P = HardwareProfile;
  // One row per way of deciding the GPU layers: no VRAM, enough VRAM, too little VRAM, and unified
  // memory with no VRAM figure at all. The rows run one after the other on the same state, so each
  // start after the first also replaces a running server.
  const std::vector<Case> cases = {
      {"ministral-3b", machine(P::Eco, 4), {"-c", "4096", "-ngl", "0", "-t", "2"}},
      {"ministral-8b", machine(P::Standard, 12, 8.0), {"-c", "8192", "-ngl", "999", "-t", "10"}},
      {"ministral-8b", machine(P::Standard, 2, 6.0), {"-c", "8192", "-ngl", "0", "-t", "1"}},
      {"ministral-14b", machine(P::Ample, 16, 0, true), {"-c", "16384", "-ngl", "999", "-t", "14"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto log = write_model(c.id);
    // The 8b appears in two rows. Without this removal, the first entry read below could be the
    // argv of its earlier run.
    fs::remove(log);
    sink_.clear();
    auto answer = start(c.id, c.hw);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(dump_json(*answer), status_text("running", "modelId", c.id));
    // The replaced server adds no "off": a switch of models shows as "starting" then "running"
    // only.
    EXPECT_EQ(sink_.statuses(), (std::vector<std::string>{status_text("starting", "modelId", c.id),
                                                          status_text("running", "modelId", c.id)}));
    ASSERT_TRUE(state_->engine.lock()->chat.has_value());
    // The port is chosen during the start, so the expected value is read back from the chat slot.
    // The comparison is on the whole array, order included: model, host and port, then the fitted
    // arguments, then --no-webui.
    Json expected = {exe_.string(), "-m", model_path(models_dir(), row(c.id)).string(), "--host", "127.0.0.1",
                     "--port", std::to_string(state_->engine.lock()->chat->port)};
    for (const auto& a : c.extra) expected.push_back(a);
    expected.push_back("--no-webui");
    EXPECT_EQ(read_log(log).at(0)["argv"], expected);
    EXPECT_EQ(status(), Json::parse(status_text("running", "modelId", c.id)));
  }
  // A command with nothing to report answers a JSON null, which is still a success and not an
  // empty result.
  EXPECT_EQ(*engine_shutdown(*state_), Json(nullptr));
}

TEST_F(CommandsTest, StartingTheRunningModelAgainRestartsIt) {
  auto log = write_model("ministral-8b");
  ASSERT_TRUE(start("ministral-8b").has_value());
  // Both runs share one log, so the first pid has to be read before the second start; afterwards
  // the same call gives the new process.
  const int first_pid = logged_pid(log);
  const auto first_port = state_->engine.lock()->chat->port;
  ASSERT_TRUE(start("ministral-8b").has_value());
  const int second_pid = logged_pid(log);
  EXPECT_NE(second_pid, first_pid);
  // The port belongs to one run of the server and not to the model, so it has to be read again
  // from the slot after a restart.
  EXPECT_NE(state_->engine.lock()->chat->port, first_port);
  EXPECT_TRUE(process_gone(first_pid));  // stopped and awaited before the new start
  EXPECT_TRUE(process_alive(second_pid));
  const auto starting = status_text("starting", "modelId", "ministral-8b");
  const auto running = status_text("running", "modelId", "ministral-8b");
  // Asking for the running model is no shortcut: the full sequence is sent again, with no "off"
  // between the two runs.
  EXPECT_EQ(sink_.statuses(), (std::vector<std::string>{starting, running, starting, running}));
}

// These refusals must come before the old server is stopped and before "starting" is sent. A
// server is therefore left running throughout, and its pid, the status and the event list are
// checked at the end, after all the refusals.
TEST_F(CommandsTest, RefusalsBeforeTheStartChangeNothing) {
  write_model("ministral-3b");
  ASSERT_TRUE(start("ministral-3b").has_value());
  const int pid = logged_pid(log_for("ministral-3b"));
  sink_.clear();

  // Only a partial download of the 8b.
  write_bytes(partial_path(models_dir(), row("ministral-8b")), 10);
  struct Case {
    std::string id;
    std::string text;
  };
  // The first id is that of the embedding model, which exists but is not a chat model. The second
  // differs from a valid id by one capital, so ids are matched with case. The 8b is known, but a
  // partial file does not count as downloaded.
  const std::vector<Case> cases = {
      {"lecteur-coherence", "modèle inconnu"},
      {"Ministral-3b", "modèle inconnu"},
      {"gpt", "modèle inconnu"},
      {"ministral-8b", "ce modèle n'est pas encore téléchargé"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto answer = start(c.id);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.text);
  }
  // A copy is changed, so the fixture's own app_ keeps its data folder for the calls that follow.
  auto no_data = app_;
  no_data.data_dir.clear();
  auto answer = engine_start(*state_, no_data, "ministral-3b", fixed(machine(HardwareProfile::Eco, 4)));
  ASSERT_FALSE(answer.has_value());
  // Only the beginning of the text is compared; what follows the colon is the detail of the
  // failure.
  EXPECT_TRUE(answer.error().starts_with("dossier de données introuvable : "));

  EXPECT_TRUE(sink_.events().empty());
  EXPECT_TRUE(process_alive(pid));  // the running server is untouched
  EXPECT_EQ(status(), Json::parse(status_text("running", "modelId", "ministral-3b")));
  engine_shutdown(*state_);
}

TEST_F(CommandsTest, AStartLooksNeitherAtADownloadNorAtAnotherStart) {
  write_model("ministral-3b");
  // A download of another model and the mark of another start still under way.
  state_->engine.lock()->downloading = true;
  // The marks are set by hand, with no real download or second start behind them. Each lock()
  // lasts for its own statement only; a lock kept in a variable would still be held when start
  // needs the same state.
  state_->engine.lock()->starting_model = "ministral-14b";
  auto answer = start("ministral-3b");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The second lock span clears the starting model, whichever it names by then.
  EXPECT_FALSE(state_->engine.lock()->starting_model.has_value());
  // The start clears its own kind of mark and leaves the download's alone, since that one belongs
  // to another command.
  EXPECT_TRUE(state_->engine.lock()->downloading);
  EXPECT_EQ(status(), Json::parse(status_text("running", "modelId", "ministral-3b")));
  state_->engine.lock()->downloading = false;
  engine_shutdown(*state_);
}

// The old server is stopped before the new one is known to work. A failed switch therefore ends
// with no chat server at all, and does not fall back to the model that was running.
TEST_F(CommandsTest, AFailedStartLeavesNoChatServer) {
  write_model("ministral-3b");
  write_model("ministral-8b", {{"exitAfterMs", 0}, {"exitCode", 1}});
  ASSERT_TRUE(start("ministral-3b").has_value());
  const int pid = logged_pid(log_for("ministral-3b"));
  sink_.clear();

  auto answer = start("ministral-8b");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "le moteur s'est arrêté (exit code: 1)");
  // The page gets the same text as the caller, under "message" instead of "modelId".
  EXPECT_EQ(sink_.statuses(),
            (std::vector<std::string>{status_text("starting", "modelId", "ministral-8b"),
                                      status_text("failed", "message", answer.error())}));
  EXPECT_FALSE(state_->engine.lock()->chat.has_value());
  EXPECT_FALSE(state_->engine.lock()->starting_model.has_value());
  // "failed" exists only as an event. Asked afterwards, the status reads "off", because both the
  // chat slot and the starting model are empty.
  EXPECT_EQ(status(), Json::parse(status_text("off")));
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(CommandsTest, AChatServerThatEndsOnItsOwnLeavesItsSlotAndTheStatusTurnsOffWithAnEvent) {
  const auto starting = status_text("starting", "modelId", "ministral-3b");
  const auto running = status_text("running", "modelId", "ministral-3b");
  const auto off = status_text("off");
  // Killed from outside, or crashed: the slot is emptied, the process reaped, the page told.
  for (int sig : {SIGKILL, SIGSEGV}) {
    SCOPED_TRACE(sig);
    auto log = write_model("ministral-3b");
    // Each round waits for exactly three statuses, so those of the round before must be gone.
    sink_.clear();
    ASSERT_TRUE(start("ministral-3b").has_value());
    const int pid = logged_pid(log);
    ASSERT_EQ(::kill(pid, sig), 0);
    // No command is running when the process dies, so its end is noticed in the background and has
    // to be polled for. The slot, the event and the reaping are waited for one by one, as none of
    // them implies that the others are done.
    EXPECT_TRUE(eventually([&] { return status() == Json::parse(off); }));
    EXPECT_TRUE(eventually([&] { return sink_.statuses().size() == 3; }));
    EXPECT_EQ(sink_.statuses(), (std::vector<std::string>{starting, running, off}));
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
    // The process list must let go of the dead child too, or it would grow with each crash.
    EXPECT_EQ(state_->processes->size(), 0u);
  }
  // Stopped by a command, it is not reported twice; restarted, the new one is watched too.
  sink_.clear();
  ASSERT_TRUE(start("ministral-3b").has_value());
  // This server's end is caused by the command, which sends "off" itself. If the background watch
  // reported it as well, the final list would hold one "off" too many.
  EXPECT_EQ(*engine_stop(*state_, app_), Json(nullptr));
  ASSERT_TRUE(start("ministral-3b").has_value());
  const int pid = logged_pid(log_for("ministral-3b"));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Six are expected: starting, running and off for the stopped server, then the same three for
  // the killed one.
  EXPECT_TRUE(eventually([&] { return sink_.statuses().size() == 6; }));
  EXPECT_EQ(sink_.statuses(), (std::vector<std::string>{starting, running, off, starting, running, off}));
}

TEST_F(CommandsTest, AServerThatEndsRightAfterAnsweringIsNeverLeftRunning) {
  // Its end races with the readiness probe: either the start fails with its text, or the
  // server is taken and then leaves its slot. Either way nothing reads "running" after it.
  auto log = write_model("ministral-3b", {{"exitAfterMs", 30}, {"exitCode", 3}});
  sink_.clear();
  auto answer = start("ministral-3b");
  // Both outcomes are accepted, so the text is checked only when the start did fail.
  if (!answer) {
    EXPECT_EQ(answer.error(), "le moteur s'est arrêté (exit code: 3)");
  }
  EXPECT_TRUE(eventually([&] { return status() == Json::parse(status_text("off")); }));
  // The log is read again on each poll, and the process must be gone whichever side won the race.
  EXPECT_TRUE(eventually([&] { return process_gone(logged_pid(log)); }));
  auto events = sink_.statuses();
  ASSERT_FALSE(events.empty());
  // The lists differ between the two outcomes (starting, failed or starting, running, off), so
  // only the last entry can be pinned down.
  EXPECT_NE(events.back(), status_text("running", "modelId", "ministral-3b"));
}

TEST_F(CommandsTest, TheRuntimeCannotBeFound) {
  write_model("ministral-3b");
  fs::remove(exe_);
  // Removing the installed executable is not enough, as the lookup also goes through PATH and
  // could find a real llama-server on the computer. PATH is pointed at a folder inside the test's
  // own directory that holds none.
  ScopedEnv path("PATH", (tmp_.path() / "empty").c_str());
  auto answer = start("ministral-3b");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "llama-server est introuvable");
  EXPECT_EQ(sink_.statuses().back(), status_text("failed", "message", "llama-server est introuvable"));
}

TEST_F(CommandsTest, OverlappingStartsKeepTheLastToFinish) {
  const auto ready_3b = tmp_.path() / "ready-3b";
  const auto ready_8b = tmp_.path() / "ready-8b";
  write_model("ministral-3b", {{"readyFile", ready_3b.string()}});
  write_model("ministral-8b", {{"readyFile", ready_8b.string()}});

  // The start blocks until its ready file exists, so it needs a thread of its own. A future from
  // std::async waits for its task when destroyed, so the thread cannot outlive the locals it
  // captured by reference.
  auto first = std::async(std::launch::async, [&] { return start("ministral-3b"); });
  // Waiting for a readiness request fixes the order: the first start has set its mark and launched
  // its server before the second begins.
  ASSERT_TRUE(eventually([&] { return !probes("ministral-3b").empty(); }));
  EXPECT_EQ(status(), Json::parse(status_text("starting", "modelId", "ministral-3b")));

  // The later start overwrites the single starting mark, so the status now names the 8b although
  // the 3b is still on its way.
  auto second = std::async(std::launch::async, [&] { return start("ministral-8b"); });
  ASSERT_TRUE(eventually([&] { return !probes("ministral-8b").empty(); }));
  EXPECT_EQ(status(), Json::parse(status_text("starting", "modelId", "ministral-8b")));

  // The second finishes first: it clears the starting model, so the status reads running
  // while the first is still starting.
  write_text(ready_8b, "");
  auto second_answer = second.get();
  ASSERT_TRUE(second_answer.has_value()) << second_answer.error();
  EXPECT_EQ(status(), Json::parse(status_text("running", "modelId", "ministral-8b")));
  const int pid_8b = logged_pid(log_for("ministral-8b"));

  // When the first finishes, its server replaces the other, whose process is killed.
  write_text(ready_3b, "");
  auto first_answer = first.get();
  ASSERT_TRUE(first_answer.has_value()) << first_answer.error();
  EXPECT_EQ(status(), Json::parse(status_text("running", "modelId", "ministral-3b")));
  EXPECT_TRUE(eventually([&] { return process_gone(pid_8b); }));
  EXPECT_TRUE(process_alive(logged_pid(log_for("ministral-3b"))));
  // The "running" entries follow the order of finishing, not of starting. The 8b, though replaced,
  // gets no "off".
  EXPECT_EQ(sink_.statuses(), (std::vector<std::string>{
                                  status_text("starting", "modelId", "ministral-3b"),
                                  status_text("starting", "modelId", "ministral-8b"),
                                  status_text("running", "modelId", "ministral-8b"),
                                  status_text("running", "modelId", "ministral-3b"),
                              }));
  // Two processes were launched and one is left in the list: the 3b that won the slot.
  EXPECT_EQ(state_->processes->size(), 1u);
}

// Stopping is safe to repeat: with an empty slot it still succeeds and sends "off", so a page that
// asked for a stop always gets its event.
TEST_F(CommandsTest, StopSendsOffEvenWhenNothingRan) {
  auto answer = engine_stop(*state_, app_);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, Json(nullptr));
  EXPECT_EQ(sink_.statuses(), std::vector<std::string>{status_text("off")});

  write_model("ministral-3b");
  ASSERT_TRUE(start("ministral-3b").has_value());
  const int pid = logged_pid(log_for("ministral-3b"));
  sink_.clear();
  EXPECT_EQ(*engine_stop(*state_, app_), Json(nullptr));
  // Checked without polling: the command returns only after the process has ended.
  EXPECT_TRUE(process_gone(pid));
  EXPECT_EQ(sink_.statuses(), std::vector<std::string>{status_text("off")});
  EXPECT_EQ(status(), Json::parse(status_text("off")));
}

// Unlike a stop, these two are silent. They are first called with nothing running, where they must
// still succeed, then with both servers up.
TEST_F(CommandsTest, ShutdownAndReleaseEmbedderSendNothing) {
  EXPECT_EQ(*engine_shutdown(*state_), Json(nullptr));
  EXPECT_EQ(*engine_release_embedder(*state_), Json(nullptr));

  write_model("ministral-3b");
  auto emb_log = write_model("lecteur-coherence");
  ASSERT_TRUE(start("ministral-3b").has_value());
  // server_start only launches a server and returns it; it fills no slot. The test therefore
  // places the result in the embedder slot itself.
  auto emb = server_start(*state_, app_, model_path(models_dir(), embedder_model()), "lecteur-coherence",
                          {"--embedding", "--pooling", "mean", "-c", "512", "-b", "512", "-ub", "512", "-ngl", "99"});
  ASSERT_TRUE(emb.has_value()) << emb.error();
  // Ownership moves into the shared state, from which the release command takes it; emb must not
  // be used after this.
  state_->engine.lock()->embedder = std::move(*emb);
  sink_.clear();

  EXPECT_EQ(*engine_release_embedder(*state_), Json(nullptr));
  EXPECT_FALSE(state_->engine.lock()->embedder.has_value());
  EXPECT_TRUE(process_gone(logged_pid(emb_log)));
  // The two slots are independent: releasing the embedder leaves the chat server in place until
  // the shutdown below.
  EXPECT_TRUE(state_->engine.lock()->chat.has_value());

  EXPECT_EQ(*engine_shutdown(*state_), Json(nullptr));
  EXPECT_FALSE(state_->engine.lock()->chat.has_value());
  EXPECT_TRUE(process_gone(logged_pid(log_for("ministral-3b"))));
  EXPECT_TRUE(sink_.events().empty());
}

// --- Immediate commands -----------------------------------------------------------------------

TEST_F(CommandsTest, ModelsHardwareAndEmbedder) {
  auto probe = fixed(machine(HardwareProfile::Ample, 8));
  // The three chat models are left in three different conditions: the 3b has no file, the 8b a
  // complete one of 100 bytes and the 14b a partial one of 30.
  write_bytes(model_path(models_dir(), row("ministral-8b")), 100);
  write_bytes(partial_path(models_dir(), row("ministral-14b")), 30);

  auto models = engine_models(app_, probe);
  ASSERT_TRUE(models.has_value());
  // The embedding model is not in this list; it has its own command, checked further down.
  ASSERT_EQ(models->size(), 3u);
  std::vector<std::string> ids;
  for (const auto& m : *models) {
    ids.push_back(m["id"]);
    // Exactly one row is recommended. It follows the machine's profile, not what is on disk: here
    // it is the 14b, which is only partly downloaded.
    EXPECT_EQ(m["recommended"], m["id"] == "ministral-14b");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"ministral-3b", "ministral-8b", "ministral-14b"}));
  EXPECT_EQ((*models)[1]["installed"], true);
  // The size is that of the file found on disk, hence the 100 bytes written above.
  EXPECT_EQ((*models)[1]["sizeBytes"], 100);
  EXPECT_EQ((*models)[2]["installed"], false);
  EXPECT_EQ((*models)[2]["partialBytes"], 30);

  EXPECT_EQ(dump_json(*engine_hardware(app_, probe)), dump_json(machine(HardwareProfile::Ample, 8).to_json()));
  EXPECT_EQ(dump_json(*engine_embedder(app_)), R"({"installed":false,"partialBytes":0,"approxGb":0.3})");

  auto no_data = app_;
  no_data.data_dir.clear();
  // All three commands refuse in the same way when the data folder is unknown, even though the
  // probe itself would answer.
  for (const auto& r : {engine_models(no_data, probe), engine_hardware(no_data, probe), engine_embedder(no_data)}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("dossier de données introuvable : ")) << r.error();
  }
}

TEST_F(CommandsTest, RuntimeAvailability) {
  EXPECT_EQ(*engine_runtime_available(app_), Json(true));
  fs::remove(exe_);
  {
    // The inner block ends this change of PATH before the next one is made.
    ScopedEnv path("PATH", nullptr);
    EXPECT_EQ(*engine_runtime_available(app_), Json(false));
  }
  ScopedEnv path("PATH", (tmp_.path() / "bin").c_str());
  // The folder on PATH does not hold the executable yet. Installing it there turns the answer to
  // true, so the lookup is done afresh on each call and falls back to PATH when the binaries
  // folder has nothing.
  EXPECT_EQ(*engine_runtime_available(app_), Json(false));
  install_standin(tmp_.path() / "bin");
  EXPECT_EQ(*engine_runtime_available(app_), Json(true));
}

// --- engine_free_space ------------------------------------------------------------------------

class FreeSpaceTest : public CommandsTest {
 protected:
  // Model files of every row (the stand-in's behaviour in the chat files) and partial files.
  void fill() {
    // Each chat model gets both a complete and a partial file, which a real folder would rarely
    // have, so that both kinds are seen to be deleted. The partial size grows with approx_gb,
    // which makes a wrongly counted model show in the total.
    for (const auto& r : chat_models()) {
      write_model(r.id);
      write_bytes(partial_path(models_dir(), r), 10 + r.approx_gb * 10);
    }
    // If the embedding model were deleted by mistake, the freed total would be 10 bytes too high
    // (7 + 3).
    write_bytes(model_path(models_dir(), embedder_model()), 7);
    write_bytes(partial_path(models_dir(), embedder_model()), 3);
  }
  // Adds up what a deletion should free. It measures the files on disk, so it must be called
  // before the command; afterwards it would give 0. A missing file simply adds nothing.
  std::uint64_t bytes_of_others(std::string_view keep) {
    std::uint64_t total = 0;
    for (const auto& r : chat_models()) {
      if (r.id == keep) continue;
      for (const auto& p : {model_path(models_dir(), r), partial_path(models_dir(), r)}) {
        if (fs::exists(p)) total += fs::file_size(p);
      }
    }
    return total;
  }
  // The kept model keeps its partial file as well as its complete one; every other chat model must
  // have lost both.
  void expect_only_kept(std::string_view keep) {
    for (const auto& r : chat_models()) {
      SCOPED_TRACE(std::string(r.id));
      EXPECT_EQ(fs::exists(model_path(models_dir(), r)), r.id == keep);
      EXPECT_EQ(fs::exists(partial_path(models_dir(), r)), r.id == keep);
    }
    // The embedding model is never touched.
    EXPECT_TRUE(fs::exists(model_path(models_dir(), embedder_model())));
    EXPECT_TRUE(fs::exists(partial_path(models_dir(), embedder_model())));
  }
};

TEST_F(FreeSpaceTest, KeepingTheRunningModelStopsNothing) {
  fill();
  ASSERT_TRUE(start("ministral-8b").has_value());
  const int pid = logged_pid(log_for("ministral-8b"));
  const auto expected = bytes_of_others("ministral-8b");
  sink_.clear();

  auto freed = engine_free_space(*state_, app_, "ministral-8b");
  ASSERT_TRUE(freed.has_value()) << freed.error();
  EXPECT_EQ(*freed, Json(expected));
  // No "off" here: the running server uses the kept file, so there is no reason to interrupt it.
  EXPECT_TRUE(sink_.events().empty());
  EXPECT_TRUE(process_alive(pid));
  expect_only_kept("ministral-8b");
  engine_shutdown(*state_);
}

// The running model is about to lose its file. On Unix a deleted file that a process still holds
// open keeps its disk space until it is closed, so the server has to end for the bytes to be
// really freed.
TEST_F(FreeSpaceTest, KeepingAnotherModelStopsTheRunningOneFirst) {
  fill();
  ASSERT_TRUE(start("ministral-8b").has_value());
  const int pid = logged_pid(log_for("ministral-8b"));
  const auto expected = bytes_of_others("ministral-3b");
  sink_.clear();

  auto freed = engine_free_space(*state_, app_, "ministral-3b");
  ASSERT_TRUE(freed.has_value()) << freed.error();
  EXPECT_EQ(*freed, Json(expected));
  EXPECT_EQ(sink_.statuses(), std::vector<std::string>{status_text("off")});
  EXPECT_TRUE(process_gone(pid));
  EXPECT_FALSE(state_->engine.lock()->chat.has_value());
  expect_only_kept("ministral-3b");

  // Nothing else left to delete.
  sink_.clear();
  // The second call finds only the kept model, so it frees 0 bytes, which is a success. The chat
  // slot is already empty, so no second "off" is sent.
  freed = engine_free_space(*state_, app_, "ministral-3b");
  ASSERT_TRUE(freed.has_value());
  EXPECT_EQ(*freed, Json(0));
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(FreeSpaceTest, RefusalsLeaveEverythingInPlace) {
  fill();
  struct Case {
    std::string name;
    std::string keep;
    bool downloading;
    std::optional<std::string> starting;
    std::string text;
  };
  // A download refuses the deletion whichever model is kept. A start refuses it only when it
  // concerns another model than the kept one. The embedding model's id is as unknown here as an
  // invented one.
  const std::vector<Case> cases = {
      {"unknown", "gpt", false, std::nullopt, "modèle inconnu"},
      {"embedder", "lecteur-coherence", false, std::nullopt, "modèle inconnu"},
      {"download of another", "ministral-3b", true, std::nullopt,
       "une installation est en cours ; attendez qu'elle finisse"},
      {"download of the kept", "ministral-8b", true, std::nullopt,
       "une installation est en cours ; attendez qu'elle finisse"},
      {"another starting", "ministral-3b", false, "ministral-14b",
       "une autre assistance est en train de se préparer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both marks are written in each round, so nothing from the previous case can cause the
    // refusal.
    state_->engine.lock()->downloading = c.downloading;
    state_->engine.lock()->starting_model = c.starting;
    auto answer = engine_free_space(*state_, app_, c.keep);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.text);
    for (const auto& r : chat_models()) EXPECT_TRUE(fs::exists(model_path(models_dir(), r)));
  }
  state_->engine.lock()->downloading = false;
  state_->engine.lock()->starting_model.reset();

  // Only the complete file goes; the partial one from fill() stays, which shows that a partial
  // download is not enough to be the kept model. Without this refusal, the deletion would leave no
  // usable chat model.
  fs::remove(model_path(models_dir(), row("ministral-14b")));
  auto answer = engine_free_space(*state_, app_, "ministral-14b");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "l'assistance à garder n'est pas installée");
  EXPECT_TRUE(fs::exists(model_path(models_dir(), row("ministral-3b"))));
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(FreeSpaceTest, TheKeptModelStartingDoesNotStopTheDeletion) {
  fill();
  // Only the mark is set; no server is running. The start under way needs the very file that is
  // kept, so the deletion cannot harm it.
  state_->engine.lock()->starting_model = "ministral-3b";
  auto freed = engine_free_space(*state_, app_, "ministral-3b");
  ASSERT_TRUE(freed.has_value()) << freed.error();
  expect_only_kept("ministral-3b");
  EXPECT_TRUE(sink_.events().empty());
}

TEST_F(FreeSpaceTest, AFileThatCannotBeDeletedIsNamed) {
  fill();
  // The 8b's partial file is a directory: its model file goes, then the deletion stops there.
  fs::remove(partial_path(models_dir(), row("ministral-8b")));
  // The inner folder matters: an empty directory could be removed like a file, a filled one
  // cannot.
  fs::create_directories(partial_path(models_dir(), row("ministral-8b")) / "inside");
  auto answer = engine_free_space(*state_, app_, "ministral-3b");
  ASSERT_FALSE(answer.has_value());
  // The text ends with the system's own reason, as Linux words it when a directory is unlinked as
  // if it were a file.
  EXPECT_EQ(answer.error(), "impossible d'effacer Ministral-3-8B-Instruct-2512-Q4_K_M.gguf : Is a directory");
  EXPECT_FALSE(fs::exists(model_path(models_dir(), row("ministral-8b"))));  // earlier deletions stay
  EXPECT_TRUE(fs::exists(model_path(models_dir(), row("ministral-14b"))));  // later ones never ran
}

}  // namespace
}  // namespace ardel::engine
