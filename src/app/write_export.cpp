#include "app/write_export.hpp"

#include "util/fd.hpp"
#include "util/scope_exit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>

namespace ardel::app {
namespace {

std::string failure(const std::string& path, const sys::Error& error) {
  return "écriture de " + path + " : " + error.message() + " (os error " + std::to_string(error.code) + ")";
}

std::span<const std::byte> bytes_of(const std::vector<std::uint8_t>& data) {
  return std::as_bytes(std::span(data));
}

// For targets that cannot be replaced by a rename (devices, pipes, a folder we may not add
// names to): open, truncate and write in place.
std::expected<void, std::string> write_in_place(const std::string& shown, const std::string& path,
                                                const std::vector<std::uint8_t>& data) {
  auto fd = sys::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) return std::unexpected(failure(shown, fd.error()));
  auto written = sys::write_all(fd->get(), bytes_of(data));
  auto closed = fd->close();
  if (!written) return std::unexpected(failure(shown, written.error()));
  if (!closed) return std::unexpected(failure(shown, closed.error()));
  return {};
}

}  // namespace

std::expected<void, std::string> write_export(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Write through a link to its file, and keep the link.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
  }
  // A new file gets the user's default permissions; a replaced one keeps its own, and one
  // that may not be written (read-only) is refused as an in-place write would refuse it.
  mode_t mode = 0666;
  bool existing = false;
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(failure(path, sys::Error{EISDIR}));
    if (!S_ISREG(st.st_mode)) return write_in_place(path, target, data);
    if (::access(target.c_str(), W_OK) != 0) return std::unexpected(failure(path, sys::last_error()));
    mode = st.st_mode & 07777;
    existing = true;
  }

  std::random_device rd;
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, ".%08x%08x~", rd(), rd());
  const std::string tmp = target + suffix;
  auto fd = sys::open(tmp, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!fd) {
    const int err = fd.error().code;
    if (err == EACCES || err == EPERM || err == EROFS || err == ENAMETOOLONG) return write_in_place(path, target, data);
    return std::unexpected(failure(path, fd.error()));
  }
  // Until it has replaced the target, the temporary file goes again whatever fails.
  ScopeExit remove_tmp([&] { ::unlink(tmp.c_str()); });
  auto done = [&]() -> sys::Result<> {
    if (existing && ::fchmod(fd->get(), mode) != 0) return std::unexpected(sys::last_error());  // not narrowed by the umask
    if (auto written = sys::write_all(fd->get(), bytes_of(data)); !written) return written;
    if (auto synced = sys::fsync(fd->get()); !synced) return synced;
    if (auto closed = fd->close(); !closed) return closed;
    return sys::rename(tmp, target);
  }();
  if (!done) return std::unexpected(failure(path, done.error()));
  remove_tmp.dismiss();
  return {};
}

}  // namespace ardel::app
