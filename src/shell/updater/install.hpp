#pragma once
// Putting a verified package in place of the running executable. The bytes go to a new
// file beside it (mode 0755), are flushed to the disk, and the file is renamed over the
// executable's path in one step: at every moment that path holds either the old program or
// the whole new one. Any failure removes the new file and leaves the executable as it was.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ardel::shell::updater {

// The error is the cause in the system's words, with the file it concerns.
std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    std::string_view bytes);

}  // namespace ardel::shell::updater
