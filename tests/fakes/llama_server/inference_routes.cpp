/*
 * Answers the chat and embedding routes with scripted replies, well formed or deliberately broken.
 * A request first gets its section of the settings, is then validated, may be refused as
 * configured, and only after that receives its reply. A streamed chat is planned completely as a
 * list of writes, which the content provider then plays with pauses, holds and breaks. Embeddings
 * are hashed from the text, and the chosen mode then alters the order, number or keys of the
 * items. Nothing is remembered from one request to the next.
 */
#include "inference_routes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace standin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDefaultText =
    "Il pleuvait sur la ville depuis l'aube, et Élise n'avait pas dormi.";

std::string dump(const Json& v) {
  return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// A missing section, or one that is not an object, becomes an empty object, so every later lookup
// falls back to its default. This also covers a script file that failed to parse.
Json section_of(const Json& raw, const char* key) {
  if (!raw.is_object()) return Json::object();
  auto it = raw.find(key);
  return it != raw.end() && it->is_object() ? *it : Json::object();
}

int int_of(const Json& s, const char* key, int fallback) {
  // A number written as 1.0 is not an integer in JSON terms here and gives the fallback.
  auto it = s.find(key);
  return it != s.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

std::optional<std::string> text_of(const Json& s, const char* key) {
  auto it = s.find(key);
  if (it == s.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool has_flag(const Json& s, const char* flag) {
  // Flags are strings in the "variants" array, so several can be combined in one answer.
  auto it = s.find("variants");
  if (it == s.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [&](const Json& v) { return v == flag; });
}

void answer_error(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  Json body = {{"error", {{"code", status}, {"message", message}, {"type", "server_error"}}}};
  res.set_content(dump(body), "application/json; charset=utf-8");
}

// A configured refusal, when the section asks for one.
bool refused(const Json& s, httplib::Response& res) {
  int status = int_of(s, "status", 0);
  // Only error statuses count. The default 0, or a value such as 200, lets the normal answer go
  // ahead.
  if (status < 400 || status > 599) return false;
  answer_error(res, status, "refused by the stand-in");
  return true;
}

// --- Chat -----------------------------------------------------------------------------------

// The answer's pieces: word by word, every piece after the first carrying its leading space.
std::vector<std::string> pieces_of(const Json& s) {
  std::vector<std::string> pieces;
  // "tokens" takes precedence over "text" and is used as given, which allows pieces that do not
  // end at a word.
  if (auto it = s.find("tokens"); it != s.end() && it->is_array()) {
    for (const auto& t : *it) {
      if (t.is_string()) pieces.push_back(t.get<std::string>());
    }
  } else {
    std::string text = text_of(s, "text").value_or(kDefaultText);
    std::size_t start = 0;
    while (start < text.size()) {
      // The search starts one past the piece's own leading space, which would otherwise be found
      // again and stop the loop from advancing. "Il pleuvait sur" becomes "Il", " pleuvait" and "
      // sur", and joining them restores the text exactly.
      std::size_t next = text.find(' ', start + 1);
      if (next == std::string::npos) next = text.size();
      pieces.push_back(text.substr(start, next - start));
      start = next;
    }
  }
  const int repeat = std::max(1, int_of(s, "repeat", 1));
  std::vector<std::string> out;
  out.reserve(pieces.size() * static_cast<std::size_t>(repeat));
  for (int r = 0; r < repeat; ++r) out.insert(out.end(), pieces.begin(), pieces.end());
  return out;
}

// The id and creation time are constants, so the same settings give the same bytes each time.
Json chunk_frame(Json choices) {
  Json c = Json::object();
  c["choices"] = std::move(choices);
  c["created"] = 1765000000;
  c["id"] = "chatcmpl-standin";
  c["model"] = "standin";
  c["system_fingerprint"] = "b0-standin";
  c["object"] = "chat.completion.chunk";
  return c;
}

Json delta_chunk(Json delta, Json finish_reason = nullptr) {
  Json choice = Json::object();
  choice["finish_reason"] = std::move(finish_reason);
  choice["index"] = 0;
  choice["delta"] = std::move(delta);
  return chunk_frame(Json::array({choice}));
}

// One planned write of a stream, with what follows it.
struct Write {
  std::string bytes;
  bool pause_after = false;  // split halves: give the reader a chance to see them apart
  // The connection breaks off after this write.
  bool drop_after = false;
  // The stream waits after this write for the release file.
  bool hold_after = false;
};

// Cuts inside the first multi-byte character of `line`, or nowhere.
std::optional<std::size_t> utf8_cut(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Bytes from 0xC0 up start a multi-byte character; ASCII and continuation bytes are lower. In
    // "aé" the lead byte is at 1, so the cut at 2 leaves it at the end of the first write and its
    // continuation byte at the start of the second.
    if (static_cast<unsigned char>(line[i]) >= 0xC0) return i + 1;
  }
  return std::nullopt;
}

std::vector<Write> plan_stream(const Json& s) {
  std::vector<Write> writes;
  // "pieces" replaces the whole plan: the strings go out as raw bytes, without framing or a final
  // [DONE], and the other stream settings except the pause are not consulted.
  if (auto it = s.find("pieces"); it != s.end() && it->is_array()) {
    for (const auto& p : *it) {
      if (p.is_string()) writes.push_back({p.get<std::string>(), true});
    }
    return writes;
  }
  const std::string eol = has_flag(s, "crlf") ? "\r\n" : "\n";
  const std::string prefix = has_flag(s, "nospace") ? "data:" : "data: ";
  const bool split_lines = has_flag(s, "splitLines");
  const bool split_utf8 = has_flag(s, "splitUtf8");
  const bool comments = has_flag(s, "comments");
  const bool after_done = has_flag(s, "afterDone");
  const auto pieces = pieces_of(s);
  // Pieces are counted from 1, so -1 never matches and means no break.
  const int drop_after = int_of(s, "dropAfter", -1);
  const int hold_after = int_of(s, "holdAfter", -1);

  auto add_line = [&](const std::string& line) {
    std::optional<std::size_t> cut;
    if (split_utf8) cut = utf8_cut(line);
    // The middle of the line is used only when no character was split. A line of 9 bytes goes out
    // as 4 and 5.
    if (!cut && split_lines && line.size() > 1) cut = line.size() / 2;
    if (cut) {
      writes.push_back({line.substr(0, *cut), true});
      writes.push_back({line.substr(*cut)});
    } else {
      writes.push_back({line});
    }
  };
  auto event = [&](const Json& chunk) { add_line(prefix + dump(chunk) + eol + eol); };
  // Lines that an event stream reader has to pass over. Field names are case sensitive, so "DATA"
  // is another field, and "data{...}" is judged by the text before its first colon, which is not
  // "data" either. The last line is a data field with an empty value, closed by the blank line.
  // Text from here showing up in an answer means the reader matched too loosely.
  auto noise = [&](int n) {
    add_line(": keep-alive " + std::to_string(n) + eol);
    add_line("event: message" + eol);
    add_line("id: " + std::to_string(n) + eol);
    add_line("retry: 3000" + eol);
    add_line("DATA: " + dump(delta_chunk({{"content", "DATA"}})) + eol);
    add_line("data" + dump(delta_chunk({{"content", "data"}})) + eol);
    add_line("data" + eol + eol);
  };

  event(delta_chunk({{"role", "assistant"}, {"content", nullptr}}));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (comments && (i == 0 || i == pieces.size() / 2)) noise(static_cast<int>(i));
    // An early end marker halfway through, with content still following it.
    if (after_done && i == pieces.size() / 2) add_line(prefix + "[DONE]" + eol + eol);
    event(delta_chunk({{"content", pieces[i]}}));
    // Marks the last write of the event. If the event was split, that is its second half, so the
    // piece arrives whole before the break.
    if (static_cast<int>(i) + 1 == drop_after) writes.back().drop_after = true;
    if (static_cast<int>(i) + 1 == hold_after) writes.back().hold_after = true;
  }
  event(delta_chunk(Json::object(), "stop"));
  // The usage chunk has an empty choices array, so a reader cannot take the first choice of every
  // chunk for granted.
  Json usage = chunk_frame(Json::array());
  usage["usage"] = {{"completion_tokens", pieces.size()}, {"prompt_tokens", 12},
                    {"total_tokens", pieces.size() + 12}};
  event(usage);
  add_line(prefix + "[DONE]" + eol + eol);
  if (comments) add_line(": fin" + eol);
  if (has_flag(s, "noFinalNewline")) {
    // Without a line end this event is never complete, although its JSON is.
    writes.push_back({prefix + dump(delta_chunk({{"content", " (ligne sans fin)"}}))});
  }
  return writes;
}

std::string whole_answer(const Json& s) {
  // Sent exactly as given, so it need not be JSON.
  if (auto body = text_of(s, "wholeBody")) return *body;
  std::string text;
  for (const auto& p : pieces_of(s)) text += p;
  Json message = {{"role", "assistant"}, {"content", text}};
  Json choice = Json::object();
  choice["finish_reason"] = "stop";
  choice["index"] = 0;
  choice["message"] = message;
  Json whole = Json::object();
  whole["choices"] = Json::array({choice});
  whole["created"] = 1765000000;
  whole["model"] = "standin";
  whole["system_fingerprint"] = "b0-standin";
  whole["object"] = "chat.completion";
  // Fixed numbers that do not follow the text, unlike the stream's usage chunk, which counts its
  // pieces.
  whole["usage"] = {{"completion_tokens", 7}, {"prompt_tokens", 12}, {"total_tokens", 19}};
  whole["id"] = "chatcmpl-standin";
  return dump(whole);
}

void chat(const Json& s, const httplib::Request& req, httplib::Response& res) {
  Json body = Json::parse(req.body, nullptr, false);
  // Validation comes before the configured refusal, so a malformed request gets 400 even when the
  // section asks for another status.
  if (body.is_discarded() || !body.is_object() || !body.contains("messages") || !body["messages"].is_array()) {
    answer_error(res, 400, "invalid request body");
    return;
  }
  if (refused(s, res)) return;
  if (!body.value("stream", false)) {
    auto whole = whole_answer(s);
    if (auto it = s.find("wholeBreaks"); it != s.end() && *it == true) {
      // Half the answer, then the connection goes.
      res.set_chunked_content_provider("application/json", [whole](std::size_t, httplib::DataSink& sink) {
        sink.write(whole.data(), whole.size() / 2);
        return false;
      });
      return;
    }
    res.set_content(whole, "application/json; charset=utf-8");
    return;
  }
  // The provider runs after this function has returned, so it shares ownership of the plan instead
  // of referring to a local.
  auto writes = std::make_shared<std::vector<Write>>(plan_stream(s));
  const auto pause = std::chrono::milliseconds(std::max(0, int_of(s, "pauseMs", 0)));
  const std::string release = text_of(s, "releaseFile").value_or("");
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream", [writes, pause, release](std::size_t, httplib::DataSink& sink) {
        // The entire stream is played within a single call of the provider, which is why the write
        // results and the client's presence are checked in here.
        for (const auto& w : *writes) {
          if (!sink.write(w.bytes.data(), w.bytes.size())) return false;
          if (w.drop_after) return false;  // no closing chunk: the body breaks off
          if (w.hold_after) {
            std::error_code ec;
            // Without a release file the hold lasts until the client goes away.
            while (release.empty() || !std::filesystem::exists(release, ec)) {
              if (!sink.is_writable()) return false;
              std::this_thread::sleep_for(10ms);
            }
          }
          // Split halves are kept at least 5 ms apart even with no pause configured, since writes
          // sent back to back may reach the reader as one.
          if (w.pause_after) std::this_thread::sleep_for(std::max<std::chrono::milliseconds>(pause, 5ms));
          else if (pause.count() > 0) std::this_thread::sleep_for(pause);
        }
        sink.done();
        return true;
      });
}

// --- Embeddings -----------------------------------------------------------------------------

std::uint64_t fnv1a(std::string_view bytes) {
  // Written out because std::hash may differ between libraries, while the vectors have to be the
  // same on every run. The multiplication wraps at 64 bits.
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Each item is turned into text separately because some modes need a key twice, which a Json
// object cannot hold.
std::string item_text(const std::vector<float>& v, std::size_t index, const std::string& mode) {
  Json item = Json::object();
  item["embedding"] = Json::array();
  for (float x : v) item["embedding"].push_back(static_cast<double>(x));
  if (mode == "indexAsText") {
    item["index"] = std::to_string(index);
  } else {
    item["index"] = index;
  }
  item["object"] = "embedding";
  return dump(item);
}

void embed(const Json& s, const httplib::Request& req, httplib::Response& res) {
  Json body = Json::parse(req.body, nullptr, false);
  std::vector<std::string> texts;
  // A body that failed to parse is not an object, so it is caught here as well.
  bool valid = body.is_object() && body.contains("input");
  if (valid && body["input"].is_string()) {
    texts.push_back(body["input"].get<std::string>());
  } else if (valid && body["input"].is_array()) {
    for (const auto& t : body["input"]) {
      if (!t.is_string()) valid = false;
      else texts.push_back(t.get<std::string>());
    }
  } else {
    valid = false;
  }
  if (!valid) {
    answer_error(res, 400, "\"input\" must be a string or a list of strings");
    return;
  }
  if (refused(s, res)) return;
  if (auto raw = text_of(s, "body")) {
    res.set_content(*raw, "application/json; charset=utf-8");
    return;
  }
  const std::string mode = text_of(s, "mode").value_or("");
  if (mode == "notJson") {
    res.set_content("{\"data\":[", "application/json; charset=utf-8");
    return;
  }
  // The lower bound also keeps the modulo in standin_vector from dividing by zero.
  const int dims = std::clamp(int_of(s, "dims", 64), 1, 4096);

  struct Entry {
    std::size_t index;
    std::string text;
  };
  std::vector<Entry> items;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    items.push_back({i, item_text(standin_vector(texts[i], dims), i, mode)});
  }
  // Items change places but keep their index: three texts come back as 2, 1, 0, so a client must
  // order by index and not by arrival.
  if (mode == "reverse") std::reverse(items.begin(), items.end());
  if (mode == "fewer" && !items.empty()) items.pop_back();
  // The extra item's index is the number of texts, one past the last valid one.
  if (mode == "more") items.push_back({texts.size(), item_text(standin_vector("en trop", dims), texts.size(), mode)});
  if (!items.empty()) {
    std::string& first = items.front().text;
    if (mode == "missingIndex") {
      Json item = Json::parse(first);
      item.erase("index");
      first = dump(item);
    } else if (mode == "duplicateIndexKey") {
      // Inserted just after the opening brace, so the item names its index twice with the same
      // value.
      first.insert(1, "\"index\":" + std::to_string(items.front().index) + ",");
    } else if (mode == "duplicateEmbeddingKey") {
      // The one-element vector comes first and the full one follows, so the result depends on
      // which of the two a parser keeps.
      first.insert(1, "\"embedding\":[0.5],");
    }
  }
  if (mode == "sameIndex" && items.size() > 1) {
    Json item = Json::parse(items[1].text);
    // Two items now claim index 0 and none claims 1, while the number of items is still right.
    item["index"] = 0;
    items[1].text = dump(item);
  }

  // The list is joined as text, because parsing the items again would drop the duplicate keys.
  // Usage counts 4 tokens per input text, whatever the mode added or removed: 3 texts give 12.
  std::string out = R"({"model":"standin","object":"list","usage":{"prompt_tokens":)" +
                    std::to_string(texts.size() * 4) + R"(,"total_tokens":)" +
                    std::to_string(texts.size() * 4) + R"(},"data":[)";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += items[i].text;
  }
  out += "]}";
  res.set_content(out, "application/json; charset=utf-8");
}

}  // namespace

std::vector<float> standin_vector(const std::string& text, int dims) {
  // Signed feature hashing of the text's character trigrams (bytes, padded): the same text
  // always gives the same vector, texts sharing most of their trigrams land close together,
  // and unrelated texts are nearly orthogonal.
  std::vector<double> acc(static_cast<std::size_t>(dims), 0.0);
  // With two spaces on each side, n bytes give n + 2 trigrams: "ab" has 4, and the empty text
  // still has 2.
  const std::string padded = "  " + text + "  ";
  for (std::size_t i = 0; i + 3 <= padded.size(); ++i) {
    const std::uint64_t h = fnv1a(std::string_view(padded).substr(i, 3));
    // The remainder picks the slot and the top bit the sign, so trigrams that collide tend to
    // cancel instead of piling up.
    acc[h % static_cast<std::uint64_t>(dims)] += (h >> 63) != 0 ? 1.0 : -1.0;
  }
  double norm = 0;
  for (double x : acc) norm += x * x;
  norm = std::sqrt(norm);
  std::vector<float> out(acc.size());
  for (std::size_t i = 0; i < acc.size(); ++i) {
    // The signs can cancel to a zero vector, which has no direction. The first unit vector stands
    // in for it, so the result has length 1, up to rounding, in either case.
    out[i] = norm > 0 ? static_cast<float>(acc[i] / norm) : (i == 0 ? 1.0f : 0.0f);
  }
  return out;
}

void add_inference_routes(httplib::Server& server, const Behaviour& behaviour, RequestLog&) {
  // Pieces of a stream go out as they are written, as a real server sends them.
  server.set_tcp_nodelay(true);
  // With "script", the sections are read again from that file at every request, so that
  // one running stand-in can play many scripted answers in turn.
  const std::string script = behaviour.raw.value("script", "");
  // Holds its own copy of the settings, since the handlers keep it for as long as the server runs.
  // A script that is missing or not valid JSON gives empty sections, and so the default answers.
  auto current = [script, fixed = behaviour.raw](const char* key) {
    if (script.empty()) return section_of(fixed, key);
    std::ifstream in(script, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return section_of(Json::parse(text, nullptr, false), key);
  };
  server.Post("/v1/chat/completions", [current](const httplib::Request& req, httplib::Response& res) {
    chat(current("chat"), req, res);
  });
  server.Post("/v1/embeddings", [current](const httplib::Request& req, httplib::Response& res) {
    embed(current("embed"), req, res);
  });
}

}  // namespace standin
