/*
 * Answers page requests from compressed assets: serve resolves the path, take fetches the bytes,
 * and the headers follow from the outcome. Meanwhile a worker thread fills one slot per asset and
 * take empties it, the two meeting only at that slot's mutex. Paths are compared as given, so the
 * decoding and query stripping of normalise_path have to come before serve.
 */
#include "shell/scheme.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <utility>

namespace ardel::shell {

const std::string* Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The sizes are compared first because std::equal takes no end for name and would read past a
    // shorter one.
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return &v;
    }
  }
  return nullptr;
}

namespace {

// The order in which the worker decompresses ahead: what the page asks for first.
int ahead_rank(std::string_view path) {
  if (path == "/index.html") return 0;
  if (path.ends_with(".js")) return 1;
  if (path.ends_with(".css")) return 2;
  return 3;
}

}  // namespace

// The vector is kept by reference and slots are matched to it by position, so it must outlive the
// server and keep its size and order.
PageServer::PageServer(const std::vector<EmbeddedAsset>& assets, std::string csp_base,
                       std::string csp_index)
    : assets_(assets),
      csp_base_(std::move(csp_base)),
      csp_index_(std::move(csp_index)),
      ahead_files_(std::make_unique<Ahead[]>(assets.size())) {
  ahead_ = std::jthread([this](std::stop_token stop) {
    std::vector<const EmbeddedAsset*> order;
    for (const auto& a : assets_) order.push_back(&a);
    std::stable_sort(order.begin(), order.end(), [](const EmbeddedAsset* a, const EmbeddedAsset* b) {
      return ahead_rank(a->path) < ahead_rank(b->path);
    });
    for (const EmbeddedAsset* a : order) {
      // Checked between files only, so destroying the server waits for the file being
      // decompressed, not for the rest.
      if (stop.stop_requested()) return;
      decompress_ahead(*a);
    }
  });
}

void PageServer::decompress_ahead(const EmbeddedAsset& asset) const {
  // The index comes from the address, so asset must be an element of assets_ itself, never a copy.
  Ahead& slot = ahead_files_[static_cast<std::size_t>(&asset - assets_.data())];
  // Held while decompressing: a request for this file waits for it rather than doing the
  // same work beside it.
  std::lock_guard lock(slot.mutex);
  if (slot.taken || slot.ready) return;
  slot.bytes = brotli_decompress(asset.brotli, &slot.ok);
  slot.ready = true;
}

std::string PageServer::take(const EmbeddedAsset& asset, bool* ok) const {
  Ahead& slot = ahead_files_[static_cast<std::size_t>(&asset - assets_.data())];
  {
    std::lock_guard lock(slot.mutex);
    // Set even when nothing is ready; otherwise the worker could later fill a slot whose file was
    // already served, and its bytes would stay in memory.
    slot.taken = true;
    if (slot.ready) {
      slot.ready = false;
      *ok = slot.ok;
      return std::exchange(slot.bytes, std::string());
    }
  }
  // Runs without the lock, so repeated requests for one file can decompress it side by side.
  return brotli_decompress(asset.brotli, ok);
}

std::size_t PageServer::held_bytes() const {
  std::size_t held = 0;
  for (std::size_t i = 0; i < assets_.size(); ++i) {
    std::lock_guard lock(ahead_files_[i].mutex);
    held += ahead_files_[i].bytes.size();
  }
  return held;
}

const EmbeddedAsset* PageServer::find(std::string_view path) const {
  for (const auto& a : assets_) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

const EmbeddedAsset* PageServer::resolve(std::string_view path) const {
  std::string p(path);
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  // With "/" reduced to an empty string, the third lookup below finds "/index.html". A path such
  // as "/about/" is tried as "/about", "/about.html" and "/about/index.html".
  if (p == "/") p.clear();
  if (const auto* a = find(p)) return a;
  if (const auto* a = find(p + ".html")) return a;
  if (const auto* a = find(p + "/index.html")) return a;
  return find("/index.html");
}

Response PageServer::serve(const Request& request) const {
  Response r;
  const EmbeddedAsset* asset = resolve(request.path);
  if (asset == nullptr) {
    r.status = 404;
    r.mime = "text/plain";
  } else {
    bool ok = false;
    r.bytes = take(*asset, &ok);
    if (!ok) {
      r.status = 500;
      r.mime = "text/plain";
      r.bytes.clear();
    } else {
      r.mime = mime_type(asset->path);
    }
  }
  // Judged by the resolved asset, not the requested path: an unknown path that falls back to the
  // index page needs that page's policy too.
  const bool index = asset != nullptr && asset->path == "/index.html";
  r.headers.emplace_back("Content-Type", r.mime);
  r.headers.emplace_back("Content-Security-Policy", index ? csp_index_ : csp_base_);
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return r;
}

std::string mime_type(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "txt") return "text/plain";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "ico") return "image/x-icon";
  return "application/octet-stream";
}

std::string normalise_path(std::string_view uri_path) {
  auto cut = uri_path.find_first_of("?#");
  std::string_view p = uri_path.substr(0, cut);
  std::string out;
  out.reserve(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%') {
      // Both digits must exist: in "/a%20" the "%" is at 2 and 2 + 2 < 5, while "/a%2" is refused.
      if (i + 2 >= p.size()) return {};
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      int hi = hex(p[i + 1]);
      int lo = hex(p[i + 2]);
      // Each escape is decoded once: "%2F" gives 2 * 16 + 15 = 47, a "/", and "%2541" ends as
      // "%41".
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return {};
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(p[i]);
    }
  }
  // A valid path therefore has at least "/", which keeps the empty result unambiguous as a
  // refusal.
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

std::string brotli_decompress(std::string_view compressed, bool* ok) {
  std::string out;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) {
    if (ok) *ok = false;
    return {};
  }
  size_t avail_in = compressed.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  BrotliDecoderResult res = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t buf[65536];
  // All input is supplied at once, so a decoder asking for more has met a truncated stream: the
  // loop ends and the result counts as a failure.
  while (res == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    res = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended before the result is looked at, since the final, successful pass can also deliver
    // bytes.
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  const bool good = res == BROTLI_DECODER_RESULT_SUCCESS;
  if (ok) *ok = good;
  if (!good) out.clear();
  return out;
}

}  // namespace ardel::shell
