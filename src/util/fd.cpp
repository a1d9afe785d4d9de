/*
 * Thin wrappers over POSIX file calls that turn a failing return value into an Error built from
 * errno. open hands its descriptor to an Fd, which closes it exactly once; write_all, read and
 * fsync borrow a plain number and leave it open. errno is picked up straight after the failing
 * call, before another call can overwrite it.
 */
#include "util/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace ardel::sys {

std::string Error::message() const { return std::system_category().message(code); }

Error last_error() { return Error{errno}; }

Fd::Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    (void)close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() { (void)close(); }

Result<> Fd::close() {
  if (fd_ < 0) return {};
  // fd_ becomes -1 before the system call runs, so a second close() or the destructor can't close
  // a number the system has since given to another file.
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

Result<Fd> open(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return Fd(fd);
}

Result<> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(Error{EIO});
    // A short write just moves the window: if 4 of 10 bytes are accepted, the next round offers
    // the last 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<> write_all(int fd, std::span<const std::byte> bytes) {
  return write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::size_t> read(int fd, std::span<std::byte> buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

Result<> fsync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return {};
}

Result<> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace ardel::sys
