// The one JSON reading path: escapes of lone surrogates read as U+FFFD instead of failing
// the whole text, and nothing nests deeper than the limit.
#include "util/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ardel {
namespace {

const std::string R = "\xEF\xBF\xBD";                // U+FFFD
const std::string kSmile = "\xF0\x9F\x98\x80";       // U+1F600, escaped as \ud83d\ude00

TEST(ReadJson, EscapesOfLoneSurrogatesReadAsReplacementCharacters) {
  struct Case {
    const char* name;
    std::string json;  // the string value, as JSON.stringify writes it
    std::string text;  // what is read
  };
  const Case cases[] = {
      {"lone high inside", R"("casse \ud83d ici")", "casse " + R + " ici"},
      {"lone low inside", R"("casse \ude00 ici")", "casse " + R + " ici"},
      {"reversed pair", R"("a\ude00\ud83db")", "a" + R + R + "b"},
      {"good pair", R"("a\ud83d\ude00b")", "a" + kSmile + "b"},
      {"good pair, upper-case digits", R"("\uD83D\uDE00")", kSmile},
      {"lone high at the start", R"("\ud83dfin")", R + "fin"},
      {"lone high at the end", R"("fin\ud83d")", "fin" + R},
      {"lone low at the start", R"("\ude00fin")", R + "fin"},
      {"lone low at the end", R"("fin\ude00")", "fin" + R},
      {"high then ordinary escape", R"("\ud83d\u0041")", R + "A"},
      {"two highs then a low", R"("\ud83d\ud83d\ude00")", R + kSmile},
      {"escaped backslash before u", R"("\\ud83d")", "\\ud83d"},
      {"ordinary escapes untouched", R"("\"\\\/\n\u00e9")", "\"\\/\n\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = read_json(c.json);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->get<std::string>(), c.text);
    // The same inside a message, as a key and as a value of a list.
    auto nested = read_json(R"({"args":{"values":[)" + c.json + "]," + c.json + R"(:1}})");
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ((*nested)["args"]["values"][0].get<std::string>(), c.text);
    EXPECT_TRUE((*nested)["args"].contains(c.text));
  }
  // A text without a lone surrogate is not copied.
  EXPECT_FALSE(mend_lone_surrogates(R"({"a":"\ud83d\ude00 \\ud800"})").has_value());
}

std::string nested(std::size_t levels, char open, char close, const std::string& inner = "0") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open == '{' ? std::string("{\"a\":") : std::string(1, open);
  text += inner;
  text.append(levels, close);
  return text;
}

TEST(ReadJson, NothingNestsDeeperThanTheLimit) {
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  const std::size_t limit = kMaxJsonDepth;
  const Case cases[] = {
      {"lists at the limit", nested(limit, '[', ']'), true},
      {"objects at the limit", nested(limit, '{', '}'), true},
      {"lists one beyond", nested(limit + 1, '[', ']'), false},
      {"objects one beyond", nested(limit + 1, '{', '}'), false},
      {"an empty list one beyond", nested(limit, '[', ']', "[]"), false},
      {"12,000 lists", nested(12'000, '[', ']'), false},
      {"12,000 objects", nested(12'000, '{', '}'), false},
      // Broken as well as deep: refused all the same, without recursion.
      {"100,000 unclosed lists", std::string(100'000, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = read_json(c.text);
    EXPECT_EQ(value.has_value(), c.read);
    if (!c.read) {
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(value.error(), JsonFault::TooDeep);
    }
  }
  // Long but flat is not deep.
  std::string wide = "[";
  for (int i = 0; i < 100'000; ++i) wide += i == 0 ? "[1]" : ",[1]";
  wide += "]";
  auto flat = read_json(wide);
  ASSERT_TRUE(flat.has_value());
  EXPECT_EQ(flat->size(), 100'000u);
  EXPECT_EQ(read_json("{\"a\":").error(), JsonFault::Invalid);
}

}  // namespace
}  // namespace ardel
