#pragma once
// Putting a verified package in place of the running executable. The bytes go to a new
// file beside it (mode 0755), are flushed to the disk, and the file is renamed over the
// executable's path in one step: at every moment that path holds either the old program or
// the whole new one. Any failure removes the new file and leaves the executable as it was.
#include "util/fd.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ardel::shell::updater {

// A new file in the executable's folder that a package is written to as it arrives: a file
// without a name where the file system allows it, else a hidden one named after the
// executable. It is removed when the handle goes, unless it has been put in the
// executable's place.
class StagedFile {
 public:
  // The error is the cause in the system's words, with the folder it concerns.
  static std::expected<StagedFile, std::string> create(const std::filesystem::path& executable);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Open for reading and writing until the file is placed.
  int fd() const { return fd_.get(); }
  std::uint64_t size() const { return size_; }

  std::expected<void, std::string> write(std::string_view bytes);
  // Everything written is on the disk; nothing more can be written.
  std::expected<void, std::string> finish();
  // The finished file takes the executable's path in one step and is no longer this
  // handle's. A failure leaves it as it was, to be placed again.
  std::expected<void, std::string> place();

 private:
  StagedFile(std::filesystem::path executable, std::filesystem::path path, sys::Fd fd)
      : executable_(std::move(executable)), path_(std::move(path)), fd_(std::move(fd)) {}
  std::string describe() const;

  std::filesystem::path executable_;
  std::filesystem::path path_;  // the file's name; empty while it has none
  sys::Fd fd_;
  std::uint64_t size_ = 0;
  bool synced_ = false;
};

// The error is the cause in the system's words, with the file it concerns.
std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    std::string_view bytes);

}  // namespace ardel::shell::updater
