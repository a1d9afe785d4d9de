#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace ardel::app {

// Writes an exported file: "écriture de PATH : CAUSE" on failure. The bytes go to a
// temporary file beside the target, flushed, then renamed over it, so that a failure part
// way never leaves a truncated file in place of an earlier export.
std::expected<void, std::string> write_export(const std::string& path,
                                              const std::vector<std::uint8_t>& data);

}  // namespace ardel::app
