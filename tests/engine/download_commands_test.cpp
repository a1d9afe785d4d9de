// The download commands: one download at a time, a cancel flag of its own for each, and the
// engine record left ready for the next download however the previous one ended.
#include "download_fixture.hpp"

#include "engine/commands.hpp"

#include <future>

namespace ardel::engine::test {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Runs the command itself on top of the shared download fixture, either on the test's thread with
// run or beside it with start.
class DownloadCommandTest : public DownloadTest {
 protected:
  std::expected<Json, std::string> run(std::string_view id, long stall_seconds = kStallSeconds) {
    return engine_download(state, app, id, client(stall_seconds));
  }
  // launch::async forces a real thread; a deferred call would not begin before get(), and the
  // waits for a partial file would time out. The future's destructor waits for the task, so a test
  // that leaves early does not destroy the fixture under it. id is only a view, so its text must
  // outlive the download.
  std::future<std::expected<Json, std::string>> start(std::string_view id) {
    return std::async(std::launch::async, [this, id] { return run(id); });
  }
  // The flag is read under the engine lock because a download started on another thread may be
  // changing it.
  bool downloading() {
    auto engine = state.engine.lock();
    return engine->downloading;
  }

  EngineState state;
};

TEST_F(DownloadCommandTest, DownloadsTheEmbeddingModelIntoTheModelsFolder) {
  auto file = publish(embedder(), 3 * MiB + 11);
  auto answer = run("lecteur-coherence");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->is_null());
  EXPECT_TRUE(model_present(app.data_dir / "models" / "multilingual-e5-base-Q8_0.gguf"));
  EXPECT_FALSE(downloading());

  // Installed now: null at once, without request or event.
  const auto requests = hub.requests().size();
  // The counts are taken after the first run, so equal counts below show that the second run added
  // neither a request nor an event.
  const auto events = sink.events().size();
  ASSERT_TRUE(run("lecteur-coherence").has_value());
  EXPECT_EQ(hub.requests().size(), requests);
  EXPECT_EQ(sink.events().size(), events);
}

TEST_F(DownloadCommandTest, IdsOutsideTheCatalogueAndAMissingDataFolderAreRefusedBeforeTheLock) {
  EXPECT_EQ(run("ministral-2b").error(), "modèle inconnu");
  EXPECT_EQ(run("Ministral-3b").error(), "modèle inconnu");
  EXPECT_FALSE(downloading());

  // "ministral-3b" is a known id, so this call gets past the catalogue check and fails on the
  // empty folder path instead.
  app.data_dir.clear();
  auto no_folder = run("ministral-3b");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_TRUE(no_folder.error().starts_with("dossier de données introuvable : ")) << no_folder.error();
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(DownloadCommandTest, ASecondDownloadIsRefusedWhileOneRunsAndTheFirstGoesOn) {
  write_file(final_of(small_chat()), "installed chat model");  // what free_space keeps
  auto file = publish(embedder(), 3 * MiB + 11);
  publish(chat_models()[1], 3 * MiB);
  fakes::FileFaults slow;
  // 3 MiB + 11 bytes at 3 MiB per second take about a second, which leaves time for the refusals
  // below while the first download still runs.
  slow.bytes_per_second = 3 * MiB;
  hub.set_file_faults(slow);

  auto first = start("lecteur-coherence");
  // One byte on the disk proves that the download has begun, so the checks that follow do not race
  // with its start.
  ASSERT_TRUE(wait_for_partial(embedder(), 1));
  EXPECT_TRUE(downloading());
  EXPECT_EQ(run("ministral-8b").error(), "un téléchargement est déjà en cours");
  EXPECT_EQ(run("lecteur-coherence").error(), "un téléchargement est déjà en cours");
  // The unknown id is reported even now, which shows that the catalogue is checked before the
  // running download.
  EXPECT_EQ(run("ministral-2b").error(), "modèle inconnu");
  EXPECT_EQ(engine_free_space(state, app, "ministral-3b").error(),
            "une installation est en cours ; attendez qu'elle finisse");

  auto answer = first.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_FALSE(downloading());
  EXPECT_EQ(hub.requests_for("ministral-8b").size(), 0u);
  EXPECT_TRUE(engine_free_space(state, app, "ministral-3b").has_value());
}

TEST_F(DownloadCommandTest, CancelStopsTheRunningDownloadAndTheNextOneResumes) {
  auto file = publish(embedder(), 4 * MiB + 1);
  // The transfer stops after 2097153 bytes, so the cancel arrives at a known size and the next
  // request must ask for "bytes=2097153-".
  const std::uint64_t stall_at = 2 * MiB + 1;
  fakes::FileFaults faults;
  faults.stall_at = stall_at;
  hub.set_file_faults(faults);

  auto first = start("lecteur-coherence");
  ASSERT_TRUE(wait_for_partial(embedder(), stall_at));
  ASSERT_TRUE(engine_cancel_download(state).value().is_null());
  auto answer = first.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "téléchargement interrompu");
  EXPECT_FALSE(downloading());
  EXPECT_EQ(partial_size(models, embedder()), stall_at);

  // The raised flag belonged to that download only.
  hub.set_file_faults({});
  auto second = run("lecteur-coherence");
  ASSERT_TRUE(second.has_value()) << second.error();
  // Entry 0 is the request that stalled, entry 1 the one that resumed.
  EXPECT_EQ(hub.requests_for("/resolve/main/").at(1).range, "bytes=" + std::to_string(stall_at) + "-");
}

TEST_F(DownloadCommandTest, ACancelWhileNothingDownloadsDoesNotCarryOver) {
  publish(embedder(), 3 * MiB);
  ASSERT_TRUE(engine_cancel_download(state).value().is_null());
  auto answer = run("lecteur-coherence");
  ASSERT_TRUE(answer.has_value()) << answer.error();
}

// The same engine state goes through a server error, a stall and an exception in turn, so a flag
// left set by one of them would make a later step fail.
TEST_F(DownloadCommandTest, EveryEndingLeavesTheNextDownloadAllowed) {
  write_file(final_of(small_chat()), "installed chat model");
  publish(embedder(), 3 * MiB);

  // A failure.
  fakes::FileFaults broken;
  broken.status = 500;
  hub.set_file_faults(broken);
  EXPECT_FALSE(run("lecteur-coherence").has_value());
  EXPECT_FALSE(downloading());
  EXPECT_TRUE(engine_free_space(state, app, "ministral-3b").has_value());

  // A stall that the silence limit ends.
  fakes::FileFaults stalled;
  stalled.stall_at = MiB;
  hub.set_file_faults(stalled);
  // The limit of one second replaces the default, so that the test does not wait for the full
  // silence limit.
  EXPECT_EQ(run("lecteur-coherence", 1).error(), "connexion perdue : error decoding response body");
  EXPECT_FALSE(downloading());

  // An exception out of the transfer (here, from the event channel).
  hub.set_file_faults({});
  // The sink calls this hook before taking its mutex, so the throw leaves the recorder usable. As
  // run stays on the test's thread, EXPECT_THROW can catch the exception.
  sink.on_emit = [](std::string_view, const Json&) { throw std::runtime_error("event channel gone"); };
  EXPECT_THROW((void)run("lecteur-coherence"), std::runtime_error);
  EXPECT_FALSE(downloading());

  // The hook has to go before the last run, or its first event would throw again.
  sink.on_emit = nullptr;
  auto answer = run("lecteur-coherence");
  ASSERT_TRUE(answer.has_value()) << answer.error();
}

}  // namespace
}  // namespace ardel::engine::test
