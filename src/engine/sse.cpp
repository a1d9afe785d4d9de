#include "engine/sse.hpp"

#include "util/json.hpp"

#include <algorithm>
#include <cstring>

namespace ardel::engine {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// For a lead byte: how many continuation bytes follow, and the range allowed for the first
// of them (the later ones are always 0x80..0xBF). Overlong forms, surrogates and values
// above U+10FFFF are excluded through that first range. `count` 0 with `lo` 0: invalid.
struct Lead {
  int count = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
};

Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

// Multi-byte White_Space characters, by their UTF-8 bytes.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character that `text` begins (front) or ends (back) with.
std::size_t space_at_front(std::string_view text) {
  if (text.empty()) return 0;
  if (ascii_space(text.front())) return 1;
  if (static_cast<unsigned char>(text.front()) < 0xC2) return 0;
  for (auto ws : kWideSpaces) {
    if (text.starts_with(ws)) return ws.size();
  }
  return 0;
}

std::size_t space_at_back(std::string_view text) {
  if (text.empty()) return 0;
  if (ascii_space(text.back())) return 1;
  if (static_cast<unsigned char>(text.back()) < 0x80) return 0;
  for (auto ws : kWideSpaces) {
    if (text.ends_with(ws)) return ws.size();
  }
  return 0;
}

}  // namespace

void Utf8Stream::decode(std::string_view piece, std::string& out) {
  if (held_n_ == 0) {
    decode_valid_prefix(piece, out);
    return;
  }
  // The held bytes begin a character that this piece should finish. Splits are rare, so
  // the copy is cheaper than a second code path.
  std::string joined(held_, held_n_);
  joined.append(piece);
  held_n_ = 0;
  decode_valid_prefix(joined, out);
}

void Utf8Stream::decode_valid_prefix(std::string_view s, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  std::size_t run = 0;  // start of the valid run not yet copied
  out.reserve(out.size() + n);
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const Lead lead = lead_of(p[i]);
    if (lead.count == 0) {
      out.append(s.substr(run, i - run));
      out.append(kReplacement);
      run = ++i;
      continue;
    }
    int k = 1;
    bool bad = false;
    for (; k <= lead.count; ++k) {
      if (i + k >= n) {
        // Cut by the end of the piece: keep it for the next one.
        out.append(s.substr(run, i - run));
        held_n_ = n - i;
        std::memcpy(held_, s.data() + i, held_n_);
        return;
      }
      const unsigned char lo = k == 1 ? lead.lo : 0x80;
      const unsigned char hi = k == 1 ? lead.hi : 0xBF;
      if (p[i + k] < lo || p[i + k] > hi) {
        bad = true;
        break;
      }
    }
    if (bad) {
      // The bytes read so far are one maximal invalid subpart; the offending byte starts
      // the next attempt.
      out.append(s.substr(run, i - run));
      out.append(kReplacement);
      i += static_cast<std::size_t>(k);
      run = i;
      continue;
    }
    i += static_cast<std::size_t>(lead.count) + 1;
  }
  out.append(s.substr(run, n - run));
}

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
    const std::size_t lf = buffer_.find('\n', std::max(start, scanned_));
    if (lf == std::string::npos) break;
    take_line(std::string_view(buffer_).substr(start, lf - start), on_delta);
    start = lf + 1;
  }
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
