// engine_embed against the inference-server stand-in: the embedding server started on
// demand with its own arguments, vectors in the order of the texts, and each failure.
#include "chat_standin.hpp"
#include "engine/catalogue.hpp"
#include "engine/embed.hpp"

#include <signal.h>

#include <charconv>
#include <cmath>
#include <future>

namespace ardel::engine::chat_test {
namespace {

class EngineEmbed : public StandinTest {
 protected:
  fs::path model() const { return app_.data_dir / "models" / "multilingual-e5-base-Q8_0.gguf"; }

  // Installs the embedding model: a file that tells the stand-in to log and to answer as the
  // script says.
  void install(Json behaviour = Json::object()) {
    // Both paths are added to whatever the test asked for, so each installed model logs its starts
    // and follows the current script.
    behaviour["log"] = log_.string();
    behaviour["script"] = script_path().string();
    write_text(model(), dump_json(behaviour));
  }

  // Returns nothing when the slot is empty, which is how the tests tell that no server was kept.
  std::optional<std::uint16_t> embedder_port() const {
    auto engine = state_->engine.lock();
    if (!engine->embedder) return std::nullopt;
    return engine->embedder->port;
  }

  // With no server the port becomes 0, so a comparison fails with a readable text instead of an
  // empty optional being read.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(embedder_port().value_or(0)) + "/v1/embeddings"; }

  // A failure is recorded without stopping the test, since a fatal assertion cannot be used in a
  // function that returns a value. The result is then empty, and callers that index into it check
  // its size first.
  std::vector<std::vector<float>> vectors(const std::vector<std::string>& texts) {
    auto answer = engine_embed(*state_, app_, texts);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
    std::vector<std::vector<float>> out;
    if (!answer) return out;
    for (const auto& v : *answer) {
      out.emplace_back();
      for (const auto& x : v) out.back().push_back(x.get<float>());
    }
    return out;
  }
};

// Sums in double to limit rounding. The vectors {3} and {1} give 3 / sqrt(9 * 1) = 1: length does
// not count, only direction. Both must have the same number of values, and neither may be all
// zeros, as that would divide by zero.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += double(a[i]) * b[i];
    na += double(a[i]) * a[i];
    nb += double(b[i]) * b[i];
  }
  return dot / std::sqrt(na * nb);
}

// Signal 0 delivers nothing and only asks whether the process exists. A child that has ended but
// has not been waited for still exists, so a false answer here also shows that it was reaped.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// The first and third texts are the same on purpose, and the total of four is quoted in the error
// texts below.
const std::vector<std::string> kTexts = {
    "Élise a les yeux verts et vit à Lyon.",
    "Le capitaine Morel commande la frégate depuis dix ans.",
    "Élise a les yeux verts et vit à Lyon.",
    "Une tempête se lève sur la baie au petit matin.",
};

TEST_F(EngineEmbed, WithoutTheModelFileNothingStarts) {
  write_text(model().string() + ".partial", "à moitié");  // an unfinished download is no model
  auto answer = engine_embed(*state_, app_, kTexts);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "le lecteur de cohérence n'est pas installé");
  EXPECT_FALSE(embedder_port().has_value());
  // Nothing was registered either, so the refusal came before any process was started.
  EXPECT_EQ(state_->processes->size(), 0u);
}

TEST_F(EngineEmbed, WithoutADataFolderAnswersTheFoldersError) {
  app_.data_dir.clear();
  auto answer = engine_embed(*state_, app_, kTexts);
  ASSERT_FALSE(answer.has_value());
  // Compared with the folder function's own error, so the two cannot drift apart.
  EXPECT_EQ(answer.error(), resolve_models_dir(app_).error());
}

TEST_F(EngineEmbed, StartsItsServerOnDemandWithItsOwnArgumentsAndKeepsIt) {
  install();
  auto first = vectors(kTexts);
  ASSERT_EQ(first.size(), 4u);
  ASSERT_TRUE(embedder_port().has_value());
  {
    // The guard lives in its own block, because embedder_port takes the same lock again further
    // down.
    auto engine = state_->engine.lock();
    EXPECT_EQ(engine->embedder->model_id, "lecteur-coherence");
    EXPECT_FALSE(engine->chat.has_value());
  }
  auto started = starts();
  ASSERT_EQ(started.size(), 1u);
  // The whole list is compared, in order, with the port read from the slot: the server must have
  // been told the very port that the engine remembers.
  Json expected_argv = Json::array({(root_ / "binaries" / "llama-server").string(), "-m", model().string(),
                                    "--host", "127.0.0.1", "--port", std::to_string(*embedder_port()),
                                    "--embedding", "--pooling", "mean", "-c", "512", "-b", "512", "-ub", "512",
                                    "-ngl", "99", "--no-webui"});
  EXPECT_EQ(started[0]["argv"], expected_argv);
  auto sent = bodies("/v1/embeddings", 1);
  ASSERT_EQ(sent.size(), 1u);
  // Compared as text, which pins the order of the keys as well as the texts' own order.
  EXPECT_EQ(sent[0], dump_json(Json({{"input", kTexts}, {"model", "lecteur-coherence"}})));

  // Later calls reuse the stored server, and no longer look at the model file.
  fs::remove(model());
  auto again = vectors({kTexts[1]});
  ASSERT_EQ(again.size(), 1u);
  // The text gives the same vector alone as in a batch of four, from the same server.
  EXPECT_EQ(again[0], first[1]);
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(EngineEmbed, IdenticalTextsGetIdenticalVectorsAndUnrelatedOnesFarApart) {
  install();
  auto v = vectors(kTexts);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0], v[2]);
  EXPECT_LT(cosine(v[0], v[1]), 0.5);
  EXPECT_LT(cosine(v[1], v[3]), 0.5);
  // A check of the helper itself: a vector compared with itself must give 1.
  EXPECT_NEAR(cosine(v[0], v[0]), 1.0, 1e-6);
}

TEST_F(EngineEmbed, ValuesAreAnsweredAsShortest32BitFloats) {
  install();
  auto answer = engine_embed(*state_, app_, kTexts);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  std::size_t checked = 0;
  for (const auto& vector : *answer) {
    for (const auto& value : vector) {
      const float f = value.get<float>();
      char buf[32];
      // Without a precision, to_chars writes the shortest text that reads back as the same float.
      auto end = std::to_chars(buf, buf + sizeof buf, f).ptr;
      const std::string shortest(buf, end);
      const std::string written = dump_json(value);
      // The page reads back exactly the float the server computed, from its shortest text.
      EXPECT_EQ(std::stof(written), f) << written;
      // Compared as numbers, because the two writers may choose different notations for the same
      // value.
      EXPECT_EQ(std::stod(written), std::stod(shortest)) << written << " vs " << shortest;
      // Two extra characters leave room for an ending such as ".0". A float widened to double
      // before writing would fail: 0.1 would become 0.10000000149011612, nineteen characters where
      // five are allowed.
      EXPECT_LE(written.size(), shortest.size() + 2) << written;
      ++checked;
    }
  }
  // Four texts with 64 values each; an empty answer would otherwise pass the loops without
  // checking anything.
  EXPECT_EQ(checked, 4u * 64u);
}

TEST_F(EngineEmbed, AnEmptyListIsAnsweredWithoutARequestButStartsTheServer) {
  install();
  auto answer = engine_embed(*state_, app_, {});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, Json::array());
  // The server is started before the list is looked at, which lets other tests use an empty list
  // to bring it up.
  EXPECT_TRUE(embedder_port().has_value());
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_TRUE(bodies("/v1/embeddings", 0).empty());
}

TEST_F(EngineEmbed, AnswersAreReorderedByIndex) {
  install();
  auto ordered = vectors(kTexts);
  script({{"embed", {{"mode", "reverse"}}}});
  EXPECT_EQ(vectors(kTexts), ordered);
  // Equal indices keep the server's order; gaps are not judged.
  script({{"embed",
           {{"body", R"({"data":[{"embedding":[3],"index":1},{"object":"embedding","embedding":[1],"index":0},)"
                     R"({"embedding":[2.5],"index":0}]})"}}}});
  // The items arrive as 3, 1 and 2.5 with indices 1, 0 and 0. A stable sort gives 1, 2.5, 3; an
  // unstable one could swap the two that share index 0.
  EXPECT_EQ(vectors({"a", "b", "c"}), (std::vector<std::vector<float>>{{1}, {2.5}, {3}}));
  script({{"embed", {{"body", R"({"data":[{"embedding":[5],"index":70},{"embedding":[4],"index":3}]})"}}}});
  // Indices 70 and 3 exceed the number of texts, yet they only serve to order the vectors: 3 comes
  // before 70, so 4 before 5.
  EXPECT_EQ(vectors({"a", "b"}), (std::vector<std::vector<float>>{{4}, {5}}));
}

TEST_F(EngineEmbed, AWrongCountIsRefusedWithItsText) {
  install();
  script({{"embed", {{"mode", "fewer"}}}});
  auto fewer = engine_embed(*state_, app_, kTexts);
  ASSERT_FALSE(fewer.has_value());
  EXPECT_EQ(fewer.error(), "le lecteur de cohérence a rendu 3 vecteurs pour 4 passages");
  script({{"embed", {{"mode", "more"}}}});
  auto more = engine_embed(*state_, app_, kTexts);
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error(), "le lecteur de cohérence a rendu 5 vecteurs pour 4 passages");
  // The count is checked before anything is read of the indices.
  script({{"embed", {{"body", R"({"data":[{"embedding":[1],"index":0}]})"}}}});
  EXPECT_EQ(engine_embed(*state_, app_, {"a", "b"}).error(),
            "le lecteur de cohérence a rendu 1 vecteurs pour 2 passages");
}

TEST_F(EngineEmbed, AnAnswerThatIsNotAResponseIsUnreadable) {
  install();
  // Brings the server up first, so that its port is known to url() and a failed start cannot be
  // mistaken for an unreadable answer.
  ASSERT_TRUE(engine_embed(*state_, app_, {}).has_value());
  // Each body is wrong in its form, and all give the same text. The value 1e39 is a valid JSON
  // number but exceeds the largest 32-bit float, about 3.4e38, so it is refused rather than turned
  // into infinity.
  struct Case {
    const char* name;
    Json embed;
  } cases[] = {
      {"missing_index", {{"mode", "missingIndex"}}},
      {"index_key_twice", {{"mode", "duplicateIndexKey"}}},
      {"embedding_key_twice", {{"mode", "duplicateEmbeddingKey"}}},
      {"index_as_text", {{"mode", "indexAsText"}}},
      {"not_json", {{"mode", "notJson"}}},
      {"data_key_twice", {{"body", R"({"data":[],"data":[{"embedding":[1],"index":0}]})"}}},
      {"no_data", {{"body", R"({"vectors":[[1]]})"}}},
      {"data_not_a_list", {{"body", R"({"data":{"embedding":[1],"index":0}})"}}},
      {"item_not_an_object", {{"body", R"({"data":[[1]]})"}}},
      {"missing_embedding", {{"body", R"({"data":[{"index":0}]})"}}},
      {"negative_index", {{"body", R"({"data":[{"embedding":[1],"index":-1}]})"}}},
      {"fractional_index", {{"body", R"({"data":[{"embedding":[1],"index":0.5}]})"}}},
      {"value_not_a_number", {{"body", R"({"data":[{"embedding":["1"],"index":0}]})"}}},
      {"value_beyond_32_bits", {{"body", R"({"data":[{"embedding":[1e39],"index":0}]})"}}},
      {"answer_not_an_object", {{"body", R"([{"embedding":[1],"index":0}])"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script({{"embed", c.embed}});
    auto answer = engine_embed(*state_, app_, {"seul"});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "réponse du lecteur de cohérence illisible : error decoding response body for url (" +
                                  url() + ")");
  }
  // Repeated keys of no interest to the reader are harmless, as are unknown keys.
  script({{"embed",
           {{"body", R"({"data":[{"object":"embedding","object":"x","embedding":[0.25],"index":0,"n":{"index":1,"index":2}}],)"
                     R"("model":"a","model":"b"})"}}}});
  auto fine = engine_embed(*state_, app_, {"seul"});
  ASSERT_TRUE(fine.has_value()) << fine.error();
  // 0.25 is exact in binary, so its text does not depend on rounding.
  EXPECT_EQ(dump_json(*fine), "[[0.25]]");
}

TEST_F(EngineEmbed, ARefusalAndASilentServerKeepTheServerInItsSlot) {
  install();
  ASSERT_TRUE(engine_embed(*state_, app_, {}).has_value());
  // The port serves as the mark of the server in the slot: if it is unchanged after a failure, the
  // slot was neither emptied nor filled anew.
  const auto port = *embedder_port();
  script({{"embed", {{"status", 503}}}});
  auto refused = engine_embed(*state_, app_, kTexts);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "le lecteur de cohérence a refusé la demande : HTTP status server error "
                             "(503 Service Unavailable) for url (" + url() + ")");
  EXPECT_EQ(embedder_port(), port);

  {
    // The process is ended behind the engine's back and waited for, so nothing listens on its port
    // when the next request goes out. The slot still describes it.
    auto engine = state_->engine.lock();
    engine->embedder->child.kill();
    engine->embedder->child.wait();
  }
  // The second round shows that the first failure changed nothing: the dead server stays in its
  // slot and no new one is started in its place.
  for (int i = 0; i < 2; ++i) {
    auto silent = engine_embed(*state_, app_, kTexts);
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error(), "le lecteur de cohérence ne répond pas : error sending request for url (" + url() + ")");
    EXPECT_EQ(embedder_port(), port);
  }
}

TEST_F(EngineEmbed, AServerThatCannotStartAnswersTheStartsError) {
  install({{"exitAfterMs", 0}, {"exitCode", 1}});
  auto answer = engine_embed(*state_, app_, kTexts);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "le moteur s'est arrêté (exit code: 1)");
  // A server that never became ready must not be stored, or later calls would send their requests
  // to a dead port.
  EXPECT_FALSE(embedder_port().has_value());
  EXPECT_EQ(state_->processes->size(), 0u);
}

TEST_F(EngineEmbed, ConcurrentFirstCallsLeaveOneServer) {
  // Both calls find the slot empty while the servers load, so both start one.
  install({{"healthDelayMs", 300}});
  auto call = [&] { return engine_embed(*state_, app_, kTexts); };
  // The async policy forces a thread for each call; a deferred one would run inside get(), one
  // after the other, and the race would not happen.
  auto a = std::async(std::launch::async, call);
  auto b = std::async(std::launch::async, call);
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra.has_value()) << ra.error();
  ASSERT_TRUE(rb.has_value()) << rb.error();
  // Whichever server was kept, both callers get the full and same answer.
  EXPECT_EQ(*ra, *rb);

  auto started = starts();
  ASSERT_EQ(started.size(), 2u);
  pid_t kept = 0;
  {
    auto engine = state_->engine.lock();
    ASSERT_TRUE(engine->embedder.has_value());
    // The process id is copied under the lock, so the checks below need neither the lock nor the
    // slot.
    kept = engine->embedder->child.pid();
  }
  int living = 0;
  for (const auto& s : started) {
    const pid_t pid = s["pid"].get<pid_t>();
    if (pid == kept) {
      EXPECT_TRUE(alive(pid));
    } else {
      EXPECT_FALSE(alive(pid)) << "the second server was stopped and its end awaited";
    }
    living += alive(pid) ? 1 : 0;
  }
  EXPECT_EQ(living, 1);
  // The server that lost was also taken out of the list of running processes, not just stopped.
  EXPECT_EQ(state_->processes->size(), 1u);
  // Both requests went to the stored server.
  EXPECT_EQ(bodies("/v1/embeddings", 2).size(), 2u);
}

}  // namespace
}  // namespace ardel::engine::chat_test
