#pragma once
// Serving the embedded page under our own scheme, as plain Request/Response values so that
// it is testable without a window.
#include "shell/page_assets.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ardel::shell {

struct Request {
  std::string path;  // "/index.html", "/", "/assets/…" (no query or fragment)
  std::string method = "GET";
};

struct Response {
  int status = 200;
  std::string mime;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
  std::string bytes;

  const std::string* header(std::string_view name) const;
};

// Each file is decompressed once, on first use. A worker started with the server
// decompresses them all ahead (the page, its script and style sheet first), so that the
// first requests, which wait on the main thread for their answer, find them ready; a request
// that comes first does the work itself, or waits for the worker to finish that file.
class PageServer {
 public:
  // assets: the embedded files; csp: the policy for every response; index_hash: the
  // source added to script-src when "/index.html" is served.
  PageServer(const std::vector<EmbeddedAsset>& assets, std::string csp_base,
             std::string csp_index);
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Drop one trailing "/", then the exact path, path + ".html", path + "/index.html", and
  // last "index.html" itself: every path gets an answer.
  Response serve(const Request& request) const;

  // The asset that a path resolves to (for tests), or nullptr.
  const EmbeddedAsset* resolve(std::string_view path) const;

 private:
  // One file, decompressed once: `ok` false for a corrupted stream.
  struct Decompressed {
    std::once_flag once;
    std::string bytes;
    bool ok = false;
  };
  const Decompressed& decompressed(const EmbeddedAsset& asset) const;

  const EmbeddedAsset* find(std::string_view path) const;

  const std::vector<EmbeddedAsset>& assets_;
  std::string csp_base_;
  std::string csp_index_;
  std::unique_ptr<Decompressed[]> decompressed_;  // by position in assets_
  std::jthread ahead_;                            // last: joined before the rest goes
};

// The content type for a file name, by its extension.
std::string mime_type(std::string_view path);

// Strips the query and fragment of a URI path and decodes percent escapes; nullopt-like
// empty result for a path that is not one (encoded NUL or malformed escape).
std::string normalise_path(std::string_view uri_path);

// Brotli decompression; empty on a corrupted stream.
std::string brotli_decompress(std::string_view compressed, bool* ok = nullptr);

}  // namespace ardel::shell
