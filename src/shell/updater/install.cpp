#include "shell/updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ardel::shell::updater {
namespace {

std::string system_error(const std::string& what, const std::filesystem::path& path, int error) {
  return what + " " + path.string() + " : " + std::strerror(error);
}

// Closes the descriptor and removes the file unless it was renamed into place.
struct TempFile {
  int fd = -1;
  std::filesystem::path path;
  bool placed = false;

  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!placed && !path.empty()) ::unlink(path.c_str());
  }
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("écriture de", path, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    std::string_view bytes) {
  if (executable.empty() || !executable.has_parent_path()) {
    return std::unexpected(std::string("le chemin du programme est inconnu"));
  }
  const std::filesystem::path folder = executable.parent_path();
  // Appended piece by piece: GCC 12 misreports a chain of + on strings under optimisation.
  std::string leaf = ".";
  leaf += executable.filename().string();
  leaf += ".update-XXXXXX";
  std::string pattern = (folder / leaf).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');

  TempFile temp;
  temp.fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (temp.fd < 0) return std::unexpected(system_error("création d'un fichier dans", folder, errno));
  temp.path = name.data();
  if (::fchmod(temp.fd, 0755) != 0) return std::unexpected(system_error("droits de", temp.path, errno));
  if (auto written = write_all(temp.fd, bytes, temp.path); !written) return written;
  if (::fsync(temp.fd) != 0) return std::unexpected(system_error("enregistrement de", temp.path, errno));
  int fd = temp.fd;
  temp.fd = -1;
  if (::close(fd) != 0) return std::unexpected(system_error("fermeture de", temp.path, errno));
  if (::rename(temp.path.c_str(), executable.c_str()) != 0) {
    return std::unexpected(system_error("remplacement de", executable, errno));
  }
  temp.placed = true;
  // Best effort: the rename reaches the disk with the folder's entry. The program is
  // already in place, so a failure here is not a failed install.
  if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace ardel::shell::updater
