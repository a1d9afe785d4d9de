// UTF-8: the strict check, cutting without splitting a character, and decoding a stream
// that arrives in arbitrary byte pieces.
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardel::utf8 {
namespace {

// Runs one table of byte strings, each with the text it must decode to, through StreamDecoder
// whole and cut at each position, then holds valid to the same table. Bytes that decode to
// themselves must be valid, and those that gain a U+FFFD must not. The held bytes of an unfinished
// character and the cutting done by boundary have their own cases.
struct Utf8Case {
  const char* name;
  std::string bytes;
  std::string text;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// No entry ends inside a character: decode_in_pieces never tells the decoder that the input is
// over, so such bytes would stay held and be missing from the text. Some literals are split in two
// because a hex escape would otherwise swallow a following letter such as b or A.
std::vector<Utf8Case> utf8_cases() {
  return {
      {"ascii", "plain text", "plain text"},
      {"two_byte", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"three_byte", "\xE2\x80\x94 tiret", "\xE2\x80\x94 tiret"},
      {"four_byte", "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"lone_continuation", "a\x80" "b", "a" + R + "b"},
      {"invalid_lead", "a\xFF" "b\xC0", "a" + R + "b" + R},
      {"overlong_two", "\xC0\xAF", R + R},
      {"overlong_three", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80x", R + R + R + "x"},
      {"above_max", "\xF4\x90\x80\x80", R + R + R + R},
      {"truncated_then_ascii", "\xE2\x82" "A", R + "A"},
      {"truncated_four_then_valid", "\xF0\x9F\x98\xC3\xA9", R + "\xC3\xA9"},
  };
}

// Cuts are offsets from the start of bytes and must not decrease, or cut - from would wrap around.
// Two equal cuts feed an empty piece, which must change nothing.
std::string decode_in_pieces(const std::string& bytes, const std::vector<size_t>& cuts) {
  utf8::StreamDecoder stream;
  std::string out;
  size_t from = 0;
  for (size_t cut : cuts) {
    stream.decode(std::string_view(bytes).substr(from, cut - from), out);
    from = cut;
  }
  stream.decode(std::string_view(bytes).substr(from), out);
  return out;
}

// E2 82 could begin a character, so before "A" the pair costs one U+FFFD. In E0 80 AF, 80 cannot
// follow E0, so each of the three bytes costs its own.
TEST(Utf8Stream, DecodesWholeInputLosslesslyOrWithOneReplacementPerInvalidSubpart) {
  for (const auto& c : utf8_cases()) {
    EXPECT_EQ(decode_in_pieces(c.bytes, {}), c.text) << c.name;
  }
}

TEST(Utf8Stream, AnySplitIntoTwoOrThreePiecesGivesTheSameText) {
  for (const auto& c : utf8_cases()) {
    const size_t n = c.bytes.size();
    for (size_t a = 0; a <= n; ++a) {
      EXPECT_EQ(decode_in_pieces(c.bytes, {a}), c.text) << c.name << " cut at " << a;
      // Starting b at a brings in empty middle pieces; a five-byte case gets 21 pairs of cuts.
      for (size_t b = a; b <= n; ++b) {
        EXPECT_EQ(decode_in_pieces(c.bytes, {a, b}), c.text) << c.name << " cuts " << a << "," << b;
      }
    }
  }
}

TEST(Utf8Stream, HoldsAnIncompleteCharacterUntilItsLastByteArrives) {
  utf8::StreamDecoder stream;
  std::string out;
  stream.decode("a\xF0\x9F", out);
  EXPECT_EQ(out, "a");
  EXPECT_EQ(stream.held(), 2u);
  // Three of the four bytes are there, yet out must not change; decode appends to it, so "a"
  // stays.
  stream.decode("\x98", out);
  EXPECT_EQ(out, "a");
  stream.decode("\x80z", out);
  EXPECT_EQ(out, "a\xF0\x9F\x98\x80z");
  EXPECT_EQ(stream.held(), 0u);
}

TEST(Utf8Valid, AcceptsExactlyWhatTheStreamDecodesWithoutReplacement) {
  for (const auto& c : utf8_cases()) {
    EXPECT_EQ(valid(c.bytes), c.text == c.bytes) << c.name;
  }
  EXPECT_TRUE(valid(""));
  EXPECT_FALSE(valid("caf\xC3")) << "cut inside a character";
  EXPECT_FALSE(valid("\xF5\x80\x80\x80")) << "beyond the last plane";
  EXPECT_TRUE(valid("\xF4\x8F\xBF\xBF")) << "U+10FFFF";
}

// The cut is the last character boundary not beyond max. With "a" and a four-byte emoji, max 4
// falls inside the emoji, so the cut goes back to 1; a max beyond the text gives its length.
TEST(Utf8Boundary, NeverCutsACharacterInTwo) {
  struct Case {
    std::string text;
    std::size_t max;
    std::size_t cut;
  };
  const Case cases[] = {
      {"abc", 10, 3},
      {"abc", 3, 3},
      {"abc", 2, 2},
      {"\xC3\xA9t\xC3\xA9", 1, 0},           // inside the first é
      {"\xC3\xA9t\xC3\xA9", 2, 2},           // right after it
      {"a\xF0\x9F\x98\x80", 3, 1},           // inside the emoji
      {"a\xF0\x9F\x98\x80", 4, 1},
      {"a\xF0\x9F\x98\x80b", 5, 5},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(boundary(c.text, c.max), c.cut) << c.text << " / " << c.max;
  }
}

}  // namespace
}  // namespace ardel::utf8
