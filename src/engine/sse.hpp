#pragma once
// Reading a streamed chat answer: the server writes an event stream whose "data:" lines
// each carry one JSON chunk with a piece of the answer. The HTTP layer hands us the body in
// arbitrary byte pieces, so this decoder is fed pieces and keeps what it has not yet cut
// into lines. It knows nothing of sockets and is tested on its own.
#include "util/utf8.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::engine {

// Unicode White_Space at both ends (a carriage return before a line feed goes too). The
// text must be valid UTF-8.
std::string_view trim_unicode(std::string_view text);

// What a chat answer or chunk ({"choices":[{MEMBER:{"content":...}}, ...]}) holds: nothing
// when it is not such an answer, or when any choice lacks an object MEMBER or has a
// `content` that is neither text nor null (every choice must be well formed, even though
// only the first is read); else the first choice's text, or an empty optional when there
// is no choice or its content is null or absent.
std::optional<std::optional<std::string>> first_choice_content(std::string_view json, const char* member);

// The text piece of one "data:" payload: the `content` of the first choice's `delta`, when
// the payload is a chunk ({"choices":[{"delta":{"content":...}}, ...]}) and that content is
// a non-empty text. Anything else (not JSON, not a chunk, null or empty content, no
// choices) gives nothing.
std::optional<std::string> chunk_delta(std::string_view data);

class SseDecoder {
 public:
  using OnDelta = std::function<void(std::string&& delta)>;

  // Decodes one piece of the body and calls `on_delta` for every complete line that carries
  // a non-empty piece of the answer, in order. Text after the last line feed is kept.
  void feed(std::string_view piece, const OnDelta& on_delta);
  // The same, collecting the pieces.
  std::vector<std::string> feed(std::string_view piece);

  // What is buffered and not yet a complete line (dropped when the stream ends: a last
  // line without a line feed is never read).
  std::size_t buffered() const { return buffer_.size() + utf8_.held(); }

 private:
  void take_line(std::string_view line, const OnDelta& on_delta);

  utf8::StreamDecoder utf8_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // buffer_ holds no line feed before this offset
};

}  // namespace ardel::engine
