// engine_complete against the inference-server stand-in: what is sent, what is answered,
// and every failure with its exact text.
#include "chat_standin.hpp"
#include "engine/chat.hpp"

namespace ardel::engine::chat_test {
namespace {

// Builds a Request the way a caller's JSON would, through parse_json and decode_request. The
// checks are non-fatal because the function returns a value, and value_or lets a failed step go on
// with an empty one, so the test is marked failed without reading a missing result.
Request request_of(const std::string& json) {
  auto parsed = parse_json(json);
  EXPECT_TRUE(parsed.has_value());
  auto request = decode_request(parsed.value_or(Json()));
  EXPECT_TRUE(request.has_value()) << (request ? "" : request.error());
  return request.value_or(Request{});
}

// Temperature and token limit are left out, so requests made from this carry the defaults.
const Request kSimple = {"verdict", "Réponds par oui ou non.", {{"user", "Est-ce cohérent ?"}}};

using ChatComplete = StandinTest;

// start_chat is not called, so the state holds no chat server. The error must come without any
// event being recorded.
TEST_F(ChatComplete, WithoutAChatServerFailsAtOnce) {
  auto answer = engine_complete(*state_, kSimple);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "le moteur n'est pas démarré");
  EXPECT_TRUE(recorder_->entries().empty());
}

TEST_F(ChatComplete, SendsTheBodyInItsKeyOrderWithDefaultsAndMappedRoles) {
  start_chat({{"chat", {{"text", "oui"}}}});
  // Only the exact role "assistant" is kept. "Assistant" and "system" inside the messages both go
  // out as "user", so the sole system message is the one built from the system field, sent even
  // when it is empty.
  auto answer = engine_complete(
      *state_, request_of(R"({"id":"x","system":"","messages":[{"role":"assistant","content":"a"},)"
                          R"({"role":"Assistant","content":"b"},{"role":"system","content":"c"}]})"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "oui");
  auto sent = bodies("/v1/chat/completions", 1);
  ASSERT_EQ(sent.size(), 1u);
  // 0.9 and 512 are the defaults, as the request names neither value.
  EXPECT_EQ(sent[0],
            R"({"messages":[{"role":"system","content":""},{"role":"assistant","content":"a"},)"
            R"({"role":"user","content":"b"},{"role":"user","content":"c"}],)"
            R"("temperature":0.9,"max_tokens":512,"stream":false})");
  EXPECT_TRUE(recorder_->entries().empty());  // a whole answer sends no event
}

TEST_F(ChatComplete, SendsTheGivenTemperatureAndLimit) {
  start_chat({});
  ASSERT_TRUE(engine_complete(*state_, request_of(R"({"id":"x","system":"s","messages":[],)"
                                                  R"("temperature":1,"maxTokens":600})"))
                  .has_value());
  auto sent = bodies("/v1/chat/completions", 1);
  ASSERT_EQ(sent.size(), 1u);
  // The integer 1 goes out as 1.0, because the temperature is written as a floating-point number.
  // An empty message list still leaves the system message.
  EXPECT_EQ(sent[0], R"({"messages":[{"role":"system","content":"s"}],"temperature":1.0,"max_tokens":600,"stream":false})");
}

TEST_F(ChatComplete, AnswersTheFirstChoiceExactlyAsReceived) {
  // Null or absent content and an empty choice list count as an empty answer, not as a failure,
  // and a later choice is not used in place of the first.
  struct Case {
    const char* name;
    std::string body;
    std::string answer;
  } cases[] = {
      {"untrimmed", R"({"choices":[{"message":{"role":"assistant","content":"  « Oui. »\n\n"}}]})",
       "  « Oui. »\n\n"},
      {"empty_choices", R"({"choices":[]})", ""},
      {"null_content", R"({"choices":[{"message":{"content":null}}]})", ""},
      {"absent_content", R"({"choices":[{"message":{"role":"assistant"}}]})", ""},
      {"later_choice_never_read",
       R"({"choices":[{"message":{"content":null}},{"message":{"content":"autre"}}]})", ""},
      {"unlisted_keys_ignored",
       R"({"id":"c","choices":[{"index":0,"finish_reason":"stop","message":{"content":"ok","x":[1]}}],"usage":{}})",
       "ok"},
  };
  start_chat();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One server serves all the cases. The script is replaced before each request, so every answer
    // comes from its own case.
    script({{"chat", {{"wholeBody", c.body}}}});
    auto answer = engine_complete(*state_, kSimple);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, c.answer);
  }
}

TEST_F(ChatComplete, AnAnswerThatIsNotAWholeAnswerIsUnreadable) {
  // Here the shape itself is wrong. A choice without a message is an error, whereas a message
  // without content was an empty answer in the test above.
  const char* bodies_not_whole[] = {
      R"({"choices":[{"text":"pas de message"}]})",
      R"({"choices":[{"message":{"content":42}}]})",
      R"({"choices":{}})",
      R"({"result":"oui"})",
      R"(["oui"])",
      "Oui.",
      "",
  };
  // The port is kept because the expected error quotes the full URL.
  const auto port = start_chat();
  for (const char* body : bodies_not_whole) {
    SCOPED_TRACE(body);
    script({{"chat", {{"wholeBody", body}}}});
    auto answer = engine_complete(*state_, kSimple);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "réponse du moteur illisible : error decoding response body for url (http://127.0.0.1:" +
                                  std::to_string(port) + "/v1/chat/completions)");
  }
}

TEST_F(ChatComplete, ABodyThatBreaksOffIsUnreadableWithoutTheUrl) {
  start_chat({{"chat", {{"wholeBreaks", true}}}});
  auto answer = engine_complete(*state_, kSimple);
  ASSERT_FALSE(answer.has_value());
  // A body cut off in transit is reported without the URL, unlike one that arrived whole but could
  // not be decoded.
  EXPECT_EQ(answer.error(), "réponse du moteur illisible : error decoding response body");
}

TEST_F(ChatComplete, AnErrorStatusIsARefusalWithItsCodeAndPhrase) {
  // The wording follows the class of the code: 5xx is a server error and 4xx a client error.
  struct Case {
    int status;
    const char* cause;
  } cases[] = {
      {503, "HTTP status server error (503 Service Unavailable)"},
      {500, "HTTP status server error (500 Internal Server Error)"},
      {400, "HTTP status client error (400 Bad Request)"},
      {404, "HTTP status client error (404 Not Found)"},
  };
  const auto port = start_chat();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    script({{"chat", {{"status", c.status}}}});
    auto answer = engine_complete(*state_, kSimple);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), std::string("le moteur a refusé la demande : ") + c.cause +
                                  " for url (http://127.0.0.1:" + std::to_string(port) +
                                  "/v1/chat/completions)");
  }
}

TEST_F(ChatComplete, AServerThatIsGoneDoesNotAnswer) {
  const auto port = start_chat({});
  {
    // Killed from outside: the record stays in its slot, the port answers nothing.
    auto engine = state_->engine.lock();
    engine->chat->child.kill();
    // Waiting makes sure that the process is gone, and its listening port with it, before a
    // request is sent. The lock is released at the end of this block, ahead of the calls below.
    engine->chat->child.wait();
  }
  // The second call must give the same text. A failed request does not empty the slot, which would
  // turn the error into "le moteur n'est pas démarré".
  for (int i = 0; i < 2; ++i) {
    auto answer = engine_complete(*state_, kSimple);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "le moteur ne répond pas : error sending request for url (http://127.0.0.1:" +
                                  std::to_string(port) + "/v1/chat/completions)");
  }
}

// Proxy settings of the environment, pointed at nothing for the length of a test.
class DeadProxies {
 public:
  DeadProxies() {
    for (const char* name : kNames) {
      // The value is copied into saved_ before setenv replaces it, since the pointer from getenv
      // may not survive that change.
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      ::setenv(name, "http://127.0.0.1:9", 1);
    }
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
  }
  ~DeadProxies() {
    // Every name is cleared first and only those that had a value are set again, so a variable
    // that was absent ends up absent and not empty.
    for (const char* name : kNames) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(ChatComplete, TheWritersTextNeverGoesThroughAProxy) {
  start_chat({{"chat", {{"text", "reste ici"}}}});
  DeadProxies proxies;
  auto whole = engine_complete(*state_, kSimple);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(*whole, "reste ici");
  // The streamed path is checked as well as the whole answer, since the writer's text goes out in
  // both.
  auto streamed = engine_generate(*state_, app_, kSimple);
  ASSERT_TRUE(streamed.has_value()) << streamed.error();
  EXPECT_EQ(recorder_->tokens("verdict"), (std::vector<std::string>{"reste", " ici"}));
}


// A whole answer far longer than what was asked for is not read to its end.
TEST_F(ChatComplete, AnAnswerFarLongerThanAskedIsRefusedUnread) {
  const auto port = start_chat();
  // The innermost pair forms an object with a message, and the braces around it make the array of
  // one choice. The text alone is 3145728 bytes.
  Json whole = {{"choices", {{{"message", {{"content", std::string(3 * 1024 * 1024, 'a')}}}}}}};
  script({{"chat", {{"wholeBody", dump_json(whole)}}}});
  Request asked = kSimple;
  asked.max_tokens = 100;  // 64 KiB + 400 KiB of body at most
  auto answer = engine_complete(*state_, asked);
  ASSERT_FALSE(answer.has_value());
  // 64 KiB is 65536 and 400 KiB is 409600, which add up to 475136. The second part is 4096 bytes
  // for each of the 100 tokens.
  EXPECT_EQ(answer.error(), "réponse du moteur illisible : response body larger than 475136 bytes for url (http://127.0.0.1:" +
                                std::to_string(port) + "/v1/chat/completions)");

  // The same answer within the bound is read whole.
  asked.max_tokens = 1000;
  // At 4096 bytes a token, 1000 tokens allow 65536 + 4096000 = 4161536 bytes, more than the text
  // and the JSON around it.
  answer = engine_complete(*state_, asked);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->get<std::string>().size(), 3u * 1024 * 1024);
}

}  // namespace
}  // namespace ardel::engine::chat_test
