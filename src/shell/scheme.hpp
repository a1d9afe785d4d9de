#pragma once
// Serving the embedded page under our own scheme, as plain Request/Response values so that
// it is testable without a window.
#include "shell/page_assets.hpp"

#include <string>
#include <string_view>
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

class PageServer {
 public:
  // assets: the embedded files; csp: the policy for every response; index_hash: the
  // source added to script-src when "/index.html" is served.
  PageServer(const std::vector<EmbeddedAsset>& assets, std::string csp_base,
             std::string csp_index);

  // Drop one trailing "/", then the exact path, path + ".html", path + "/index.html", and
  // last "index.html" itself: every path gets an answer.
  Response serve(const Request& request) const;

  // The asset that a path resolves to (for tests), or nullptr.
  const EmbeddedAsset* resolve(std::string_view path) const;

 private:
  const EmbeddedAsset* find(std::string_view path) const;

  const std::vector<EmbeddedAsset>& assets_;
  std::string csp_base_;
  std::string csp_index_;
};

// The content type for a file name, by its extension.
std::string mime_type(std::string_view path);

// Strips the query and fragment of a URI path and decodes percent escapes; nullopt-like
// empty result for a path that is not one (encoded NUL or malformed escape).
std::string normalise_path(std::string_view uri_path);

// Brotli decompression; empty on a corrupted stream.
std::string brotli_decompress(std::string_view compressed, bool* ok = nullptr);

}  // namespace ardel::shell
