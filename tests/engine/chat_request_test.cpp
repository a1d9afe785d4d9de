// The page's chat request: how it is decoded and the body that the server receives.
#include "engine/chat.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ardel::engine {
namespace {

namespace fs = std::filesystem;

// The desktop shell takes the writer's locale for the whole process (GTK does so when it
// starts), so a French writer's numbers use a decimal comma. This builds such a locale in a
// scratch folder and switches LC_NUMERIC to it for the length of a test.
class CommaDecimalLocale {
 public:
  // The locale counts as active only if the final setlocale finds it. When the folder cannot be
  // made or localedef builds nothing usable, active_ keeps its false value, and the test that uses
  // this class skips itself instead of failing.
  CommaDecimalLocale() {
    // mkdtemp replaces the six X characters in place, so it needs the string's writable buffer;
    // afterwards pattern holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "ardel-locale-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    // The unnamed stream is closed at the end of this statement, so localedef reads a complete
    // file afterwards.
    std::ofstream(dir_ / "comma") << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
                                     "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\n"
                                     "grouping -1\nEND LC_NUMERIC\n";
    // The output name must match the one given to setlocale below, since it is looked up by that
    // name under LOCPATH. The exit status is dropped because setlocale decides whether the build
    // worked.
    const std::string build = "localedef -c -i '" + (dir_ / "comma").string() + "' -f UTF-8 '" +
                              (dir_ / "comma.UTF-8").string() + "' >/dev/null 2>&1";
    (void)std::system(build.c_str());
    ::setenv("LOCPATH", dir_.c_str(), 1);
    // LOCPATH has to be set before this call, which searches it for the locale. On failure
    // setlocale returns null and leaves the current locale as it was.
    active_ = std::setlocale(LC_NUMERIC, "comma.UTF-8") != nullptr;
  }
  // The numeric locale belongs to the whole process, so it is put back to "C", the one a program
  // starts in, or later tests would run with a decimal comma.
  ~CommaDecimalLocale() {
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    std::error_code ec;
    // dir_ is empty when mkdtemp failed, and then there is nothing to remove. The error code
    // overload keeps a failed removal from throwing out of the destructor.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool active() const { return active_; }

 private:
  fs::path dir_;
  bool active_ = false;
};

// A text that does not parse marks the test as failed but does not stop it: the caller goes on
// with a default Json.
Json parse(const std::string& text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Json());
}

// Runs the whole path from the page's text to the server's body: parse, decode, then write. A
// refused request is reported with its error and gives an empty string, so the error result is
// never dereferenced.
std::string body_of(const std::string& request_json, bool stream = true) {
  auto request = decode_request(parse(request_json));
  EXPECT_TRUE(request.has_value()) << (request ? "" : request.error());
  return request ? chat_body(*request, stream) : std::string();
}

TEST(ChatRequest, AbsentTemperatureAndMaxTokensTakeTheirDefaults) {
  EXPECT_EQ(body_of(R"({"id":"p","system":"Tu es un éditeur.","messages":[]})", false),
            R"({"messages":[{"role":"system","content":"Tu es un éditeur."}],)"
            R"("temperature":0.9,"max_tokens":512,"stream":false})");
}

// The keys arrive shuffled and leave in a fixed order, while "id" and the unknown "extra" are not
// sent. Only the exact text "assistant" keeps its role: "Assistant", "system" and "narrateur" all
// become "user". An empty system text still gives the first message.
TEST(ChatRequest, BodyKeepsKeyOrderAndMapsRoles) {
  EXPECT_EQ(
      body_of(R"({"maxTokens":600,"temperature":0.85,"messages":[)"
              R"({"content":"Bonjour","role":"user"},{"role":"assistant","content":"Salut"},)"
              R"({"role":"system","content":"a"},{"role":"Assistant","content":"b"},)"
              R"({"role":"narrateur","content":"c"}],"system":"","id":"proposition","extra":true})"),
      R"({"messages":[{"role":"system","content":""},{"role":"user","content":"Bonjour"},)"
      R"({"role":"assistant","content":"Salut"},{"role":"user","content":"a"},)"
      R"({"role":"user","content":"b"},{"role":"user","content":"c"}],)"
      R"("temperature":0.85,"max_tokens":600,"stream":true})");
}

// A given 0.123456789 is held as a float, and 0.12345679 is the shortest text that reads back as
// that same float. Whole values gain ".0", so 1 is sent as 1.0.
TEST(ChatRequest, TemperatureIsTheShortestTextOfItsFloatWithADecimalPoint) {
  struct Case {
    const char* given;
    const char* sent;
  } cases[] = {
      {"0.85", "0.85"}, {"1", "1.0"},   {"0", "0.0"},       {"0.1", "0.1"},
      {"0.7", "0.7"},   {"2.5", "2.5"}, {"0.123456789", "0.12345679"}, {"1e-7", "1e-07"},
  };
  for (const auto& c : cases) {
    const std::string body =
        body_of(std::string(R"({"id":"x","system":"","messages":[],"temperature":)") + c.given + "}");
    // The comma closes the number; without it, an expected 0.1 would also be found in a body that
    // holds 0.12.
    EXPECT_NE(body.find(std::string("\"temperature\":") + c.sent + ","), std::string::npos)
        << c.given << " -> " << body;
  }
}

// The locale is in force for both reading and writing. A conversion that followed it could stop at
// the point and read 0.85 as 0, or write 0,85, which is not a JSON number.
TEST(ChatRequest, NumbersAreWrittenTheSameUnderADecimalCommaLocale) {
  CommaDecimalLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a decimal comma could be made here";
  EXPECT_EQ(body_of(R"({"id":"x","system":"","messages":[],"temperature":0.85})"),
            R"({"messages":[{"role":"system","content":""}],"temperature":0.85,"max_tokens":512,"stream":true})");
  // The embedding vectors go through the same writing.
  EXPECT_EQ(dump_json(float_json(-0.3125f)), "-0.3125");
  // 0.1f widened to a double would print as 0.10000000149011612, so this also checks that the
  // float's own shortest text is used.
  EXPECT_EQ(dump_json(float_json(0.1f)), "0.1");
}

TEST(ChatRequest, ContentIsCopiedUnchanged) {
  const std::string body = body_of(
      R"({"id":"x","system":"« Il » \u2014 \"dit\"\n","messages":[{"role":"user","content":"  espace  \t"}]})");
  auto parsed = parse(body);
  EXPECT_EQ(parsed["messages"][0]["content"], "« Il » \u2014 \"dit\"\n");
  EXPECT_EQ(parsed["messages"][1]["content"], "  espace  \t");
}

// A missing temperature or maxTokens takes its default, but an explicit null is refused. A whole
// number written as 12.0 is refused too, since maxTokens has to be an integer.
TEST(ChatRequest, RefusesWhatATypedDecoderRefuses) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"("texte")", R"(invalid type: string "texte", expected struct Request)"},
      {R"(null)", "invalid type: null, expected struct Request"},
      {R"({"system":"","messages":[]})", "missing field `id`"},
      {R"({"id":"x","messages":[]})", "missing field `system`"},
      {R"({"id":"x","system":""})", "missing field `messages`"},
      {R"({"id":3,"system":"","messages":[]})", "invalid type: integer `3`, expected a string"},
      {R"({"id":"x","system":"","messages":{}})", "invalid type: map, expected a sequence"},
      {R"({"id":"x","system":"","messages":["a"]})", R"(invalid type: string "a", expected struct Turn)"},
      {R"({"id":"x","system":"","messages":[{"role":"user"}]})", "missing field `content`"},
      {R"({"id":"x","system":"","messages":[{"content":"c"}]})", "missing field `role`"},
      {R"({"id":"x","system":"","messages":[{"role":true,"content":""}]})",
       "invalid type: boolean `true`, expected a string"},
      {R"({"id":"x","system":"","messages":[],"temperature":null})", "invalid type: null, expected f32"},
      {R"({"id":"x","system":"","messages":[],"temperature":"0.5"})",
       R"(invalid type: string "0.5", expected f32)"},
      {R"({"id":"x","system":"","messages":[],"maxTokens":null})", "invalid type: null, expected u32"},
      {R"({"id":"x","system":"","messages":[],"maxTokens":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"x","system":"","messages":[],"maxTokens":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"x","system":"","messages":[],"maxTokens":12.0})",
       "invalid type: floating point `12.0`, expected u32"},
      // The first bad value in the page's key order is the one reported, before missing keys.
      {R"({"maxTokens":"a","id":1})", R"(invalid type: string "a", expected u32)"},
  };
  for (const auto& c : cases) {
    auto request = decode_request(parse(c.json));
    // This must be fatal: reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(request.has_value()) << c.json;
    EXPECT_EQ(request.error(), c.error) << c.json;
  }
}

// 4294967295 is the largest 32-bit unsigned value; with the refusal of 4294967296 above, it fixes
// the upper limit exactly.
TEST(ChatRequest, AcceptsTheWholeRangeOfMaxTokens) {
  auto request = decode_request(parse(R"({"id":"x","system":"","messages":[],"maxTokens":4294967295})"));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->max_tokens, 4294967295u);
}

}  // namespace
}  // namespace ardel::engine
