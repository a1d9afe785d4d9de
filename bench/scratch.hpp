#pragma once
// What the native benchmarks share: the size argument and a folder of the run's own for the
// files they measure on.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace ardel::bench {

// argv[index] read as a whole number (at least 1), or fallback when it is absent.
inline std::uint64_t count_argument(int argc, char** argv, int index, std::uint64_t fallback) {
  if (argc <= index) return fallback;
  return std::max<std::uint64_t>(1, std::strtoull(argv[index], nullptr, 10));
}

// A new folder under the system's temporary folder, removed with everything in it when the
// object goes. When none can be made, the path is empty and the reason is printed.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ardel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return;
    }
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  explicit operator bool() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace ardel::bench
