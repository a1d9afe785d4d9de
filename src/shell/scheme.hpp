#pragma once
// Serving the embedded page under our own scheme, as plain Request/Response values so that
// it is testable without a window.
#include "shell/page_assets.hpp"

#include <cstddef>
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

// The files are carried compressed and held decompressed only until they are served. A worker
// started with the server decompresses them ahead (the page, its script and style sheet
// first), so that the first requests, which wait on the main thread for their answer, find
// them ready; a request hands its file's bytes on to the web view, which keeps what it needs,
// and the server keeps none. A request that comes before the worker reached its file, or
// after the file was served once (a reload), decompresses it itself; one that comes while the
// worker is on its file waits for it.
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

  // Decompressed bytes the server holds now (for tests).
  std::size_t held_bytes() const;

 private:
  // One file on its way: decompressed ahead and not yet served.
  struct Ahead {
    std::mutex mutex;
    std::string bytes;
    bool ready = false;  // `bytes` holds the file, decompressed with `ok`
    bool ok = false;
    bool taken = false;  // a request came: the worker leaves the file alone
  };
  // The file's bytes for one response, and whether its stream was sound.
  std::string take(const EmbeddedAsset& asset, bool* ok) const;
  void decompress_ahead(const EmbeddedAsset& asset) const;

  const EmbeddedAsset* find(std::string_view path) const;

  const std::vector<EmbeddedAsset>& assets_;
  std::string csp_base_;
  std::string csp_index_;
  std::unique_ptr<Ahead[]> ahead_files_;  // by position in assets_
  std::jthread ahead_;                    // last: joined before the rest goes
};

// The content type for a file name, by its extension.
std::string mime_type(std::string_view path);

// Strips the query and fragment of a URI path and decodes percent escapes; nullopt-like
// empty result for a path that is not one (encoded NUL or malformed escape).
std::string normalise_path(std::string_view uri_path);

// Brotli decompression; empty on a corrupted stream.
std::string brotli_decompress(std::string_view compressed, bool* ok = nullptr);

}  // namespace ardel::shell
