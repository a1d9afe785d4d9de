#pragma once
// Owned file descriptors and the few POSIX calls made on files, each answering
// std::expected with the system's error number. An interrupted call (EINTR) is retried here
// and nowhere else.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace ardel::sys {

// What a system call failed with.
struct Error {
  int code = 0;  // errno

  // The system's description ("No space left on device").
  std::string message() const;
};

template <typename T = void>
using Result = std::expected<T, Error>;

// errno of the calling thread, as an error.
Error last_error();

// A file descriptor owned by exactly one handle; closed when the handle goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept;
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // A close that fails here has nothing left to report to: whoever cares about the outcome
  // (the end of a write) closes through close().
  ~Fd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes now and reports the outcome. The descriptor is gone whatever the answer: an
  // interrupted close counts as closed (Linux releases the descriptor before it can fail).
  Result<> close();

 private:
  int fd_ = -1;
};

// open(2), with O_CLOEXEC always added.
Result<Fd> open(const std::filesystem::path& path, int flags, mode_t mode = 0);
// Writes every byte. A write that accepts none fails with EIO rather than looping.
Result<> write_all(int fd, std::string_view bytes);
Result<> write_all(int fd, std::span<const std::byte> bytes);
// Reads what is there, up to the buffer's size; 0 at the end of the file.
Result<std::size_t> read(int fd, std::span<std::byte> buffer);
Result<> fsync(int fd);
Result<> rename(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace ardel::sys
