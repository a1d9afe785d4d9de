// engine_generate against the inference-server stand-in: the pieces relayed for each way a
// stream may be framed, the done event and its place before the answer, and failures.
#include "chat_standin.hpp"
#include "engine/chat.hpp"

#include <future>

namespace ardel::engine::chat_test {
namespace {

// The pieces expected when the script names no others: 12 pieces, 68 bytes in all. The É takes two
// bytes in UTF-8, which gives the split-character case something to cut.
const std::vector<std::string> kPieces = {"Il",       " pleuvait", " sur", " la",     " ville", " depuis",
                                          " l'aube,", " et",       " Élise", " n'avait", " pas",   " dormi."};

// Temperature and limit are given explicitly, so these requests do not depend on the defaults.
Request request(const std::string& id) { return {id, "Tu continues le texte.", {{"user", "Il pleuvait"}}, 0.85f, 600}; }

std::string url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/v1/chat/completions"; }

using ChatGenerate = StandinTest;

// Runs one generation and records its answer in the same sequence as its events.
Result generate(EngineState& state, const Host& app, Recorder& rec, const std::string& id) {
  // The answer is recorded only after engine_generate has returned. Events and answer share one
  // list, so their positions show whether the done event came first. An error is recorded as its
  // plain text.
  auto result = engine_generate(state, app, request(id));
  rec.answer(result ? *result : Json(result.error()));
  return result;
}

TEST_F(ChatGenerate, WithoutAChatServerRejectsAtOnceWithoutADoneEvent) {
  auto result = engine_generate(*state_, app_, request("proposition"));
  // With no server the call is refused before a stream exists, so there is no done event. The
  // failures further down, met once a server is on record, do send one.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "le moteur n'est pas démarré");
  EXPECT_TRUE(recorder_->entries().empty());
}

TEST_F(ChatGenerate, SendsAStreamedBody) {
  start_chat();
  ASSERT_TRUE(engine_generate(*state_, app_, request("p")).has_value());
  auto sent = bodies("/v1/chat/completions", 1);
  ASSERT_EQ(sent.size(), 1u);
  // 0.85 is held as a float and must be written in its short form. Widened to a double it would
  // read 0.8500000238418579.
  EXPECT_EQ(sent[0], R"({"messages":[{"role":"system","content":"Tu continues le texte."},)"
                     R"({"role":"user","content":"Il pleuvait"}],"temperature":0.85,"max_tokens":600,"stream":true})");
}

TEST_F(ChatGenerate, EachFramingOfTheStreamGivesExactlyTheAnswersPieces) {
  // Each variant changes only how the same text is cut and framed, so the expected pieces are
  // identical throughout. The last row combines several variants to catch handling that works only
  // for one at a time.
  struct Case {
    const char* name;
    Json variants;
  } cases[] = {
      {"plain", Json::array()},
      {"crlf", {"crlf"}},
      {"data_without_space", {"nospace"}},
      {"crlf_without_space", {"crlf", "nospace"}},
      {"lines_split_across_writes", {"splitLines"}},
      {"characters_split_across_writes", {"splitUtf8"}},
      {"comments_and_other_fields", {"comments"}},
      {"lines_after_done", {"afterDone"}},
      {"last_line_without_line_feed", {"noFinalNewline"}},
      {"everything_at_once", {"crlf", "nospace", "splitUtf8", "comments", "afterDone", "noFinalNewline"}},
  };
  start_chat();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script({{"chat", {{"variants", c.variants}}}});
    // The recorder keeps the events of all the cases, so each case needs an id of its own for
    // tokens(id) to pick out its pieces.
    const std::string id = std::string("slot-") + c.name;
    auto result = generate(*state_, app_, *recorder_, id);
    ASSERT_TRUE(result.has_value()) << result.error();
    // The answer is null on success, because the text travels only in the token events.
    EXPECT_EQ(*result, Json(nullptr));
    EXPECT_EQ(recorder_->tokens(id), kPieces);
  }
}

TEST_F(ChatGenerate, TokensThenDoneThenTheAnswerInThatOrder) {
  // The third token is empty and must produce no event. Three tokens, the done event and the
  // answer then make five entries.
  start_chat({{"chat", {{"tokens", {"Un", " deux", "", " trois"}}}}});
  ASSERT_TRUE(generate(*state_, app_, *recorder_, "ordre").has_value());
  auto entries = recorder_->entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(dump_json(entries[0].payload), R"({"id":"ordre","delta":"Un"})");
  EXPECT_EQ(dump_json(entries[1].payload), R"({"id":"ordre","delta":" deux"})");
  EXPECT_EQ(dump_json(entries[2].payload), R"({"id":"ordre","delta":" trois"})");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(entries[i].name, "engine://token");
  EXPECT_EQ(entries[3].name, "engine://done");
  EXPECT_EQ(dump_json(entries[3].payload), R"({"id":"ordre","error":null})");
  EXPECT_EQ(entries[4].name, "answer");
  EXPECT_EQ(entries[4].payload, Json(nullptr));
}

TEST_F(ChatGenerate, OddDataLinesAreSkippedWithoutError) {
  // Unreadable JSON, no choices, a delta without content, empty content and null content are each
  // passed over. The text "non" sits in a second choice and is not relayed either, which leaves
  // "seul" as the only piece.
  start_chat({{"chat",
               {{"pieces",
                 {"data: {pas du json}\n\n", "data: {\"choices\":[]}\n", "data: {\"choices\":[{\"delta\":{}}]}\n",
                  "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n",
                  "data: {\"choices\":[{\"delta\":{\"content\":null}},{\"delta\":{\"content\":\"non\"}}]}\n",
                  "data: {\"choices\":[{\"delta\":{\"content\":\"seul\"}}]}\n", "data: [DONE]\n"}}}}});
  auto result = engine_generate(*state_, app_, request("p"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(recorder_->tokens("p"), std::vector<std::string>{"seul"});
  EXPECT_EQ(recorder_->count("engine://done"), 1u);
}

TEST_F(ChatGenerate, ADroppedStreamEndsInterruptedAfterThePiecesAlreadySent) {
  start_chat({{"chat", {{"dropAfter", 3}}}});
  auto result = generate(*state_, app_, *recorder_, "coupe");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "flux interrompu : error decoding response body");
  // The pieces relayed before the break are kept; the failure does not withdraw them.
  EXPECT_EQ(recorder_->tokens("coupe"), std::vector<std::string>(kPieces.begin(), kPieces.begin() + 3));
  auto entries = recorder_->entries();
  // Guards the size() - 2 below, which would wrap around to a huge index on a shorter list.
  ASSERT_GE(entries.size(), 2u);
  // generate() adds the answer last, so the done event is the entry just before it.
  EXPECT_EQ(entries[entries.size() - 2].name, "engine://done");
  EXPECT_EQ(dump_json(entries[entries.size() - 2].payload),
            R"({"id":"coupe","error":"flux interrompu : error decoding response body"})");
  EXPECT_EQ(entries.back().payload, "flux interrompu : error decoding response body");
}

TEST_F(ChatGenerate, ARefusalEndsWithADoneEventCarryingTheSameText) {
  const auto port = start_chat({{"chat", {{"status", 500}}}});
  auto result = engine_generate(*state_, app_, request("refus"));
  ASSERT_FALSE(result.has_value());
  const std::string text =
      "le moteur a refusé la demande : HTTP status server error (500 Internal Server Error) for url (" + url(port) + ")";
  EXPECT_EQ(result.error(), text);
  auto entries = recorder_->entries();
  // engine_generate is called directly here, so no answer entry is added and the done event is the
  // only one.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "engine://done");
  EXPECT_EQ(entries[0].payload, Json({{"id", "refus"}, {"error", text}}));
}

TEST_F(ChatGenerate, AServerThatIsGoneEndsWithADoneEventAndNoAnswerText) {
  const auto port = start_chat();
  {
    auto engine = state_->engine.lock();
    engine->chat->child.kill();
    // The process must have ended before the request is sent, or the server might still accept the
    // connection and the error would be another one.
    engine->chat->child.wait();
  }
  auto result = engine_generate(*state_, app_, request("mort"));
  ASSERT_FALSE(result.has_value());
  const std::string text = "le moteur ne répond pas : error sending request for url (" + url(port) + ")";
  EXPECT_EQ(result.error(), text);
  auto entries = recorder_->entries();
  ASSERT_EQ(entries.size(), 1u);
  // The error text is the same in the event and in the returned result, so a listener that sees
  // only events learns the full cause.
  EXPECT_EQ(entries[0].payload, Json({{"id", "mort"}, {"error", text}}));
}

TEST_F(ChatGenerate, AHeldStreamRelaysItsFirstPiecesAndFinishesOnceReleased) {
  const auto release = root_ / "release";
  start_chat({{"chat", {{"holdAfter", 2}, {"releaseFile", release.string()}}}});
  // The async policy forces a separate thread. A deferred call would run only at get(), and the
  // wait below would never see a piece.
  auto running = std::async(std::launch::async, [&] { return engine_generate(*state_, app_, request("attente")); });
  ASSERT_TRUE(eventually([&] { return recorder_->tokens("attente").size() == 2; }));
  EXPECT_EQ(recorder_->count("engine://done"), 0u);
  // Another generation runs meanwhile against the same server; its events carry its own id.
  script({{"chat", {{"tokens", {"autre"}}}}});
  // This generation starts and finishes while the first is still held, so a running stream must
  // not keep anything locked that another one needs.
  ASSERT_TRUE(engine_generate(*state_, app_, request("autre")).has_value());
  EXPECT_EQ(recorder_->tokens("autre"), std::vector<std::string>{"autre"});
  // The other generation must not have moved the held one forward.
  EXPECT_EQ(recorder_->tokens("attente").size(), 2u);

  // The release has to come before get(), which would otherwise wait for a stream that cannot go
  // on.
  write_text(release, "");
  auto result = running.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(recorder_->tokens("attente"), kPieces);
  // One done event for each of the two generations.
  EXPECT_EQ(recorder_->count("engine://done"), 2u);
}

TEST_F(ChatGenerate, StoppingTheServerMidStreamInterruptsTheStream) {
  // No release file is given, so only stopping the server can end this stream.
  start_chat({{"chat", {{"holdAfter", 4}}}});
  auto running = std::async(std::launch::async, [&] { return engine_generate(*state_, app_, request("arret")); });
  // Waiting for the four pieces makes sure that the stream is under way. A stop that came earlier
  // could end in a connection error instead of an interrupted stream.
  ASSERT_TRUE(eventually([&] { return recorder_->tokens("arret").size() == 4; }));
  stop_servers(*state_);  // what engine_stop, a new start or the exit hook do to the chat server
  auto result = running.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "flux interrompu : error decoding response body");
  EXPECT_EQ(recorder_->tokens("arret"), std::vector<std::string>(kPieces.begin(), kPieces.begin() + 4));
  EXPECT_EQ(recorder_->count("engine://done"), 1u);
}

TEST_F(ChatGenerate, AStreamStillRunningAtExitEndsInItsOwnThread) {
  start_chat({{"chat", {{"holdAfter", 1}}}});
  // The task keeps what it uses alive by itself: the engine record by shared ownership, the
  // application handle and the request by value.
  std::shared_ptr<EngineState> state = state_;
  std::shared_ptr<Recorder> sink = recorder_;
  // The copied handle holds only a plain pointer to the recorder, so the task also captures sink
  // to keep that object alive.
  Host app = app_;
  app.events = sink.get();
  std::promise<Result> done;
  auto finished = done.get_future();
  // The promise is captured by reference, so this scope has to outlast the task, which is why join
  // comes before the end of the test. The lambda is mutable because captured copies are otherwise
  // const.
  std::thread task([state, sink, app, &done]() mutable {
    done.set_value(engine_generate(*state, app, request("sortie")));
  });
  ASSERT_TRUE(eventually([&] { return sink->tokens("sortie").size() == 1; }));
  stop_servers(*state_);  // the exit hook
  // The fixture gives up its share while the task may still be using the state, which stays alive
  // through the shared copies.
  state_.reset();
  // The wait has a limit, so a stream that never ends shows up as a failed check and not as an
  // endless get().
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  task.join();
  EXPECT_EQ(finished.get().error(), "flux interrompu : error decoding response body");
  EXPECT_EQ(sink->count("engine://done"), 1u);
  state_ = state;  // for TearDown
}

TEST_F(ChatGenerate, ALongStreamArrivesWhole) {
  start_chat({{"chat", {{"repeat", 100}}}});
  ASSERT_TRUE(engine_generate(*state_, app_, request("long")).has_value());
  auto tokens = recorder_->tokens("long");
  ASSERT_EQ(tokens.size(), kPieces.size() * 100);
  // The index wraps every 12 pieces, so token 13 must equal piece 1. The assertion is fatal, which
  // stops a single lost piece from reporting every later one.
  for (std::size_t i = 0; i < tokens.size(); ++i) ASSERT_EQ(tokens[i], kPieces[i % kPieces.size()]) << i;
}


// A server that ignores `max_tokens` and writes on: the stream ends, as if stopped, once the
// text is past 32 bytes per token asked for, and keeps what came before.
TEST_F(ChatGenerate, AServerThatWritesFarMoreThanAskedIsCutAtTheBound) {
  start_chat({{"chat", {{"repeat", 5000}}}});  // 340 000 bytes of text
  Request asked = request("flot");
  asked.max_tokens = 100;  // 3 200 bytes of text at most
  auto result = engine_generate(*state_, app_, asked);
  // Reaching the bound counts as a normal end: the result is null and the done event carries no
  // error.
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, Json(nullptr));
  auto tokens = recorder_->tokens("flot");
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    ASSERT_EQ(tokens[i], kPieces[i % kPieces.size()]) << i;
    bytes += tokens[i].size();
  }
  // 47 rounds of 68 bytes make 3196, and "Il" brings that to 3198. The next piece has nine bytes
  // and would reach 3207, so it must not be relayed.
  EXPECT_LE(bytes, 3200u);
  // The lower limit shows that the stream was not cut early: stopping more than one piece short of
  // the bound would fail here.
  EXPECT_GT(bytes, 3200u - 9);  // the longest piece is 9 bytes
  auto entries = recorder_->entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(dump_json(entries.back().payload), R"({"id":"flot","error":null})");
  EXPECT_EQ(recorder_->count("engine://done"), 1u);
}

// Framing without text counts too: megabytes of comment lines end the stream, and a piece
// that would have come after them never does.
TEST_F(ChatGenerate, AServerThatSendsEndlessLinesWithoutTextIsCut) {
  // Over 3 MiB of lines that start with a colon, which the stream format treats as comments. They
  // carry no text, so the limit on text alone would never be reached.
  std::string comments;
  while (comments.size() < 3 * 1024 * 1024) comments += ": keep-alive " + std::to_string(comments.size()) + "\n";
  start_chat({{"chat",
               {{"pieces",
                 {"data: {\"choices\":[{\"delta\":{\"content\":\"avant\"}}]}\n", comments,
                  "data: {\"choices\":[{\"delta\":{\"content\":\"trop tard\"}}]}\n"}}}}});
  Request asked = request("bavard");
  // 65536 + 409600 = 475136 bytes, which the comments pass long before their end. The text so far
  // is only the 5 bytes of "avant", far below its own limit of 3200.
  asked.max_tokens = 100;  // 64 KiB + 400 KiB of stream at most
  auto result = engine_generate(*state_, app_, asked);
  ASSERT_TRUE(result.has_value()) << result.error();
  // "trop tard" comes after the comments, so its absence proves that reading stopped among them.
  EXPECT_EQ(recorder_->tokens("bavard"), std::vector<std::string>{"avant"});
  EXPECT_EQ(recorder_->count("engine://done"), 1u);
}

}  // namespace
}  // namespace ardel::engine::chat_test
