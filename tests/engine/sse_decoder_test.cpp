// The streamed-answer decoder on its own: byte pieces in, answer pieces out.
#include "engine/sse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ardel::engine {
namespace {

using Pieces = std::vector<std::string>;
using Tokens = std::vector<std::string>;

// The argument is spliced in as raw JSON, so a text must bring its own quotes and escapes: "Il"
// with its quotes becomes a string, while a bare null gives a null content.
std::string chunk(const std::string& content_json) {
  return R"({"choices":[{"index":0,"delta":{"content":)" + content_json + R"(}}]})";
}

// One decoder takes all the pieces, so a line begun in one can end in the next. Nothing is flushed
// after the last piece: a line still missing its line feed yields no token.
Tokens run(const Pieces& pieces) {
  SseDecoder decoder;
  Tokens out;
  for (const auto& p : pieces) {
    for (auto& t : decoder.feed(p)) out.push_back(std::move(t));
  }
  return out;
}

// Each view points at the loop's own character, so the decoder must have copied whatever it keeps
// before the next turn overwrites it.
Tokens run_bytewise(const std::string& body) {
  SseDecoder decoder;
  Tokens out;
  for (char c : body) {
    for (auto& t : decoder.feed(std::string_view(&c, 1))) out.push_back(std::move(t));
  }
  return out;
}

TEST(SseTrim, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  // The multi-byte cases are U+00A0, U+3000, U+202F and U+0085. Literals are broken after some
  // escapes because a following hex digit, like the a of "a b", would be read as part of the
  // escape.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  data: x \r", "data: x"},
      {"\t\v\f\r\n", ""},
      {"\xC2\xA0" "mot" "\xE3\x80\x80", "mot"},
      {"\xE2\x80\xAF" "a b" "\xC2\x85", "a b"},
      {"\xE2\x80\x8B" "zws", "\xE2\x80\x8B" "zws"},  // U+200B is not white space
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

// --- Chunks ---------------------------------------------------------------------------------

TEST(SseChunk, ReadsOnlyANonEmptyTextOfTheFirstChoice) {
  // An empty text counts as no delta, so it never becomes an empty token. A null first content
  // does not fall through to the second choice, yet a later choice without a delta voids the whole
  // chunk, even when the first one is good.
  struct Case {
    const char* name;
    std::string data;
    std::optional<std::string> delta;
  } cases[] = {
      {"text", chunk(R"("Il")"), "Il"},
      {"leading_space_kept", chunk(R"(" pleuvait")"), " pleuvait"},
      {"empty_text", chunk(R"("")"), std::nullopt},
      {"null_content", chunk("null"), std::nullopt},
      {"absent_content", R"({"choices":[{"delta":{"role":"assistant"}}]})", std::nullopt},
      {"empty_choices", R"({"choices":[],"usage":{"completion_tokens":3}})", std::nullopt},
      {"second_choice_ignored",
       R"({"choices":[{"delta":{"content":null}},{"delta":{"content":"non"}}]})", std::nullopt},
      {"extra_keys_ignored",
       R"({"id":"x","object":"chat.completion.chunk","choices":[{"finish_reason":null,"delta":{"content":"ok","extra":1}}]})",
       "ok"},
      {"not_json", "{nope", std::nullopt},
      {"not_an_object", "[1,2]", std::nullopt},
      {"no_choices", R"({"usage":{}})", std::nullopt},
      {"choices_not_a_list", R"({"choices":{"delta":{"content":"x"}}})", std::nullopt},
      {"choice_without_delta", R"({"choices":[{"message":{"content":"x"}}]})", std::nullopt},
      {"content_not_text", R"({"choices":[{"delta":{"content":3}}]})", std::nullopt},
      {"later_choice_malformed", R"({"choices":[{"delta":{"content":"x"}},{"nodelta":1}]})", std::nullopt},
      {"escapes", chunk(R"("\u00e9\n\"")"), "\xC3\xA9\n\""},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_delta(c.data), c.delta) << c.name;
}

// --- Lines -----------------------------------------------------------------------------------

// Cuts `line` after each of the given markers, in order.
Pieces split(const std::string& line, const std::vector<std::string>& after) {
  Pieces out;
  size_t from = 0;
  for (const auto& marker : after) {
    // Each marker must occur at or after the previous cut: npos plus the marker's size would wrap
    // round to a small, wrong offset. Searching from the last cut lets "\x98" match the third byte
    // of the emoji, giving pieces that end in F0 9F, then 98 alone, then 80 and the rest.
    size_t at = line.find(marker, from) + marker.size();
    out.push_back(line.substr(from, at - from));
    from = at;
  }
  out.push_back(line.substr(from));
  return out;
}

// The tokens must depend on the joined bytes alone, not on where the pieces are cut, since the
// bytewise test expects the same list.
struct StreamCase {
  const char* name;
  Pieces pieces;
  Tokens tokens;
};

std::vector<StreamCase> stream_cases() {
  // This line, the closing one and the usage one carry no text (null content, empty delta, empty
  // choices), so a realistic stream yields tokens from its two content lines only.
  const std::string role = R"(data: {"choices":[{"index":0,"delta":{"role":"assistant","content":null}}]})";
  const std::string last = R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})";
  const std::string usage =
      R"(data: {"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":2,"total_tokens":7}})";
  // A token needs just one line feed, not the blank line that usually ends an event, and [DONE]
  // does not stop decoding. The field name is case-sensitive and needs its colon. Invalid bytes
  // can be replaced only once the line is whole: doing it per piece would turn the lone C3 of a
  // split é into U+FFFD.
  return {
      {"real_framing",
       {role + "\n\n" + "data: " + chunk(R"("Il")") + "\n\n" + "data: " + chunk(R"(" pleut")") + "\n\n" +
        last + "\n\n" + usage + "\n\n" + "data: [DONE]\n\n"},
       {"Il", " pleut"}},
      {"crlf_and_no_space",
       {"data: " + chunk(R"("Bon")") + "\r\n\r\n" + "data:" + chunk(R"(" jour")") + "\n"},
       {"Bon", " jour"}},
      {"line_split_across_pieces",
       {"data: {\"choices\":[{\"del", "ta\":{\"content\":\"un\"}}]}", "\n", "data: " + chunk(R"("deux")") + "\n"},
       {"un", "deux"}},
      {"character_split_across_pieces", split("data: " + chunk("\"caf\xC3\xA9\"") + "\n", {"caf\xC3"}),
       {"caf\xC3\xA9"}},
      {"four_byte_character_split_three_ways",
       split("data: " + chunk("\"\xF0\x9F\x98\x80\"") + "\n", {"\xF0\x9F", "\x98"}),
       {"\xF0\x9F\x98\x80"}},
      {"comments_and_other_fields",
       {": ping\n", "event: message\n", "id: 7\n", "retry: 1000\n", "DATA: " + chunk(R"("non")") + "\n",
        "data" + chunk(R"("non")") + "\n", "data:\n", "data:    \n", "data\n", "data: " + chunk(R"("oui")") + "\n"},
       {"oui"}},
      {"lines_after_done",
       {"data: " + chunk(R"("a")") + "\n", "data: [DONE]\n", "data: " + chunk(R"("b")") + "\n"},
       {"a", "b"}},
      {"last_line_without_line_feed",
       {"data: " + chunk(R"("gardé")") + "\n", "data: " + chunk(R"("perdu")")},
       {"gardé"}},
      {"blank_and_whitespace_lines", {"\n\n \t\n\r\n", "   data: " + chunk(R"("x")") + "   \n"}, {"x"}},
      {"unparsable_data_skipped", {"data: {oops\n", "data: 42\n", "data: " + chunk(R"("ok")") + "\n"}, {"ok"}},
      {"invalid_byte_becomes_replacement",
       {"data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF" "b\"}}]}\n"},
       {"a\xEF\xBF\xBD" "b"}},
      {"many_lines_in_one_piece",
       {"data: " + chunk(R"("1")") + "\ndata: " + chunk(R"("2")") + "\ndata: " + chunk(R"("3")") + "\n"},
       {"1", "2", "3"}},
  };
}

TEST(SseDecoder, EachScriptedStreamGivesExactlyItsPieces) {
  for (const auto& c : stream_cases()) {
    EXPECT_EQ(run(c.pieces), c.tokens) << c.name;
  }
}

TEST(SseDecoder, FeedingOneByteAtATimeGivesTheSamePieces) {
  for (const auto& c : stream_cases()) {
    std::string body;
    for (const auto& p : c.pieces) body += p;
    EXPECT_EQ(run_bytewise(body), c.tokens) << c.name;
  }
}

TEST(SseDecoder, KeepsOnlyTheUnfinishedLineBetweenPieces) {
  SseDecoder decoder;
  EXPECT_TRUE(decoder.feed("data: " + chunk(R"("a")") + "\ndata: {\"cho").size() == 1);
  // The finished first line is dropped along with its line feed, leaving the 11 bytes of the
  // second line's start.
  EXPECT_EQ(decoder.buffered(), std::string("data: {\"cho").size());
  EXPECT_EQ(decoder.feed("ices\":[{\"delta\":{\"content\":\"b\"}}]}\n"), Tokens{"b"});
  EXPECT_EQ(decoder.buffered(), 0u);
}

TEST(SseDecoder, ALongLineArrivingInManyPiecesIsReadOnce) {
  const std::string text(200000, 'x');
  const std::string line = "data: " + chunk("\"" + text + "\"") + "\n";
  SseDecoder decoder;
  Tokens out;
  // The line is 200055 bytes, so it arrives as 2063 pieces, the last of 41 bytes because substr
  // clamps at the end. Only that piece holds the line feed, so every earlier feed must return
  // nothing.
  for (size_t i = 0; i < line.size(); i += 97) {
    for (auto& t : decoder.feed(std::string_view(line).substr(i, 97))) out.push_back(std::move(t));
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], text);
}

}  // namespace
}  // namespace ardel::engine
