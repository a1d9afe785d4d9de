#pragma once
// The page's files, carried Brotli-compressed in the executable.
#include <string_view>
#include <vector>

namespace ardel::shell {

struct EmbeddedAsset {
  std::string_view path;    // "/index.html", "/assets/index-….js", "/fonts/…"
  std::string_view brotli;  // the file, compressed
};

}  // namespace ardel::shell

namespace ardel::generated {
const std::vector<ardel::shell::EmbeddedAsset>& page_assets();
// The 'sha256-…' source added to script-src when "/index.html" is served.
std::string_view index_script_hash();
}  // namespace ardel::generated
