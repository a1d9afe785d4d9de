#include "app/write_export.hpp"

#include "app/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

namespace ardel::app {
namespace {

std::string failure(const std::string& path, int err) {
  return "écriture de " + path + " : " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

// Writes the whole buffer, retrying interrupted writes; 0 or the errno of the failure.
int write_all(int fd, const std::vector<std::uint8_t>& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // a write that accepts no byte ends the operation
    off += static_cast<size_t>(n);
  }
  return 0;
}

// For targets that cannot be replaced by a rename (devices, pipes, a folder we may not add
// names to): open, truncate and write in place.
std::expected<void, std::string> write_in_place(const std::string& shown, const std::string& path,
                                                const std::vector<std::uint8_t>& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(failure(shown, errno));
  int err = write_all(fd, data);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return std::unexpected(failure(shown, err));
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
    if (S_ISDIR(st.st_mode)) return std::unexpected(failure(path, EISDIR));
    if (!S_ISREG(st.st_mode)) return write_in_place(path, target, data);
    if (::access(target.c_str(), W_OK) != 0) return std::unexpected(failure(path, errno));
    mode = st.st_mode & 07777;
    existing = true;
  }

  std::random_device rd;
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, ".%08x%08x~", rd(), rd());
  const std::string tmp = target + suffix;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS || err == ENAMETOOLONG) return write_in_place(path, target, data);
    return std::unexpected(failure(path, err));
  }
  int err = existing && ::fchmod(fd, mode) != 0 ? errno : 0;  // not narrowed by the umask
  if (err == 0) err = write_all(fd, data);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(failure(path, err));
  }
  return {};
}

void register_export_commands(CommandTable& table) {
  table.add("write_export", CommandKind::Asynchronous, [](const Json& args, const CommandContext&) -> CommandResult {
    auto path = read_arg<std::string>(args, "path", "write_export", decode::as_string);
    if (!path) return std::unexpected(path.error());
    auto data = read_arg<std::vector<std::uint8_t>>(args, "data", "write_export", decode_bytes);
    if (!data) return std::unexpected(data.error());
    auto written = write_export(*path, *data);
    if (!written) return std::unexpected(written.error());
    return Json(nullptr);
  });
}

}  // namespace ardel::app
