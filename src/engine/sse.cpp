/*
 * Turns the raw bytes of a streamed answer into its text pieces. Bytes pass through the UTF-8
 * decoder into one buffer, complete lines are cut from it and trimmed, and the JSON after "data:"
 * is reduced to the first choice's text, which goes to the callback. The unfinished line and the
 * decoder's held bytes live on between calls, so a decoder serves one stream and must be fed in
 * order.
 */
#include "engine/sse.hpp"

#include "util/json.hpp"

#include <algorithm>

namespace ardel::engine {
namespace {

// Multi-byte White_Space characters, by their UTF-8 bytes.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// The range from '\t' to '\r' is 0x09 to 0x0D, so line feed, vertical tab and form feed count too.
// Bytes of multi-byte characters fall outside it whether char is signed or not.
bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character that `text` begins (front) or ends (back) with.
std::size_t space_at_front(std::string_view text) {
  if (text.empty()) return 0;
  if (ascii_space(text.front())) return 1;
  // No entry of the table starts below 0xC2, so ordinary ASCII text skips the search.
  if (static_cast<unsigned char>(text.front()) < 0xC2) return 0;
  for (auto ws : kWideSpaces) {
    if (text.starts_with(ws)) return ws.size();
  }
  return 0;
}

std::size_t space_at_back(std::string_view text) {
  if (text.empty()) return 0;
  if (ascii_space(text.back())) return 1;
  // The last byte of a multi-byte character is at least 0x80; an ASCII ending cannot match the
  // table.
  if (static_cast<unsigned char>(text.back()) < 0x80) return 0;
  for (auto ws : kWideSpaces) {
    if (text.ends_with(ws)) return ws.size();
  }
  return 0;
}

}  // namespace

// The result is a view into the caller's text and lives no longer than it. Text made only of white
// space comes out empty.
std::string_view trim_unicode(std::string_view text) {
  while (std::size_t n = space_at_front(text)) text.remove_prefix(n);
  while (std::size_t n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

std::optional<std::optional<std::string>> first_choice_content(std::string_view json, const char* member) {
  auto parsed = parse_json(json);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto choices = parsed->find("choices");
  if (choices == parsed->end() || !choices->is_array()) return std::nullopt;
  // Every choice is checked before anything is read, which is why at(member) on the first one
  // below cannot throw.
  for (const auto& choice : *choices) {
    if (!choice.is_object()) return std::nullopt;
    auto part = choice.find(member);
    if (part == choice.end() || !part->is_object()) return std::nullopt;
    auto content = part->find("content");
    if (content != part->end() && !content->is_string() && !content->is_null()) return std::nullopt;
  }
  std::optional<std::string> text;
  if (choices->empty()) return text;
  const auto& part = choices->front().at(member);
  auto content = part.find("content");
  if (content != part.end() && content->is_string()) text = content->get<std::string>();
  return text;
}

std::optional<std::string> chunk_delta(std::string_view data) {
  auto content = first_choice_content(data, "delta");
  if (!content || !*content || (*content)->empty()) return std::nullopt;
  return std::move(**content);
}

void SseDecoder::feed(std::string_view piece, const OnDelta& on_delta) {
  utf8_.decode(piece, buffer_);
  std::size_t start = 0;
  for (;;) {
    // Bytes searched by an earlier call are skipped. With "data: ab" kept, scanned_ is 8; after
    // "c\ndata" arrives the search starts at 8, finds the line feed at 9, and "data" remains with
    // scanned_ at 4.
    const std::size_t lf = buffer_.find('\n', std::max(start, scanned_));
    if (lf == std::string::npos) break;
    take_line(std::string_view(buffer_).substr(start, lf - start), on_delta);
    start = lf + 1;
  }
  // Erased once, after the loop: the views given to take_line point into buffer_, and start is an
  // offset into it.
  buffer_.erase(0, start);
  // Only the incomplete line is left: none of it holds a line feed.
  scanned_ = buffer_.size();
}

std::vector<std::string> SseDecoder::feed(std::string_view piece) {
  std::vector<std::string> out;
  feed(piece, [&](std::string&& delta) { out.push_back(std::move(delta)); });
  return out;
}

void SseDecoder::take_line(std::string_view raw, const OnDelta& on_delta) {
  const std::string_view line = trim_unicode(raw);
  // Comments (":"), other fields ("event:", "id:", "retry:") and "DATA:" are not ours.
  if (line.size() < 5 || !line.starts_with("data:")) return;
  const std::string_view data = trim_unicode(line.substr(5));
  // "[DONE]" ends nothing: the answer ends when the server closes the stream.
  if (data.empty() || data == "[DONE]") return;
  if (auto delta = chunk_delta(data)) on_delta(std::move(*delta));
}

}  // namespace ardel::engine
