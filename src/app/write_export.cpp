#include "app/write_export.hpp"

#include "app/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace ardel::app {
namespace {

std::string failure(const std::string& path, int err) {
  return "écriture de " + path + " : " + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

std::string temp_name(const std::string& path) {
  std::random_device rd;
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%08x%08x", rd(), rd());
  return path + ".ardel-" + suffix + ".tmp";
}

}  // namespace

std::expected<void, std::string> write_export(const std::string& path,
                                              const std::vector<std::uint8_t>& data) {
  // Refuse what could never be a file before anything is created.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return std::unexpected(failure(path, EISDIR));
  }
  mode_t mode = 0644;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

  const std::string tmp = temp_name(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    int err = errno;
    // A folder we may write files into but not create new names in (or a missing folder):
    // the error is that of the target itself.
    if (err == EACCES || err == EROFS) {
      int direct = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (direct < 0) return std::unexpected(failure(path, errno));
      ::close(direct);
      // The file is writable but its folder is not: write it in place.
      direct = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (direct < 0) return std::unexpected(failure(path, errno));
      size_t off = 0;
      while (off < data.size()) {
        ssize_t n = ::write(direct, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          int werr = n < 0 ? errno : EIO;
          ::close(direct);
          return std::unexpected(failure(path, werr));
        }
        off += static_cast<size_t>(n);
      }
      if (::close(direct) != 0) return std::unexpected(failure(path, errno));
      return {};
    }
    return std::unexpected(failure(path, err));
  }
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(failure(path, err));
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(failure(path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(failure(path, err));
  }
  return {};
}

void register_export_commands(CommandTable& table) {
  table.add("write_export", CommandKind::Asynchronous,
            [](const Json& args, const CommandContext&) -> CommandResult {
              auto path = read_arg<std::string>(args, "path", "write_export", decode_string);
              if (!path) return std::unexpected(path.error());
              auto data = read_arg<std::vector<std::uint8_t>>(args, "data", "write_export", decode_bytes);
              if (!data) return std::unexpected(data.error());
              auto written = write_export(*path, *data);
              if (!written) return std::unexpected(written.error());
              return Json(nullptr);
            });
}

}  // namespace ardel::app
