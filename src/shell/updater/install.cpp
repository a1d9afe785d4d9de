#include "shell/updater/install.hpp"

#include "util/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

namespace ardel::shell::updater {
namespace {

std::string system_error(const std::string& what, const std::filesystem::path& path, const sys::Error& error) {
  return what + " " + path.string() + " : " + error.message();
}

// A new file beside path, named from it, open for writing: its descriptor and its name.
sys::Result<std::pair<sys::Fd, std::filesystem::path>> create_beside(const std::filesystem::path& path) {
  // Appended piece by piece: GCC 12 misreports a chain of + on strings under optimisation.
  std::string leaf = ".";
  leaf += path.filename().string();
  leaf += ".update-XXXXXX";
  const std::string pattern = (path.parent_path() / leaf).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  sys::Fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(sys::last_error());
  return std::pair{std::move(fd), std::filesystem::path(name.data())};
}

}  // namespace

std::expected<StagedFile, std::string> StagedFile::create(const std::filesystem::path& executable) {
  if (executable.empty() || !executable.has_parent_path()) {
    return std::unexpected(std::string("le chemin du programme est inconnu"));
  }
  const std::filesystem::path folder = executable.parent_path();
  // A file without a name in the executable's folder, where the file system allows it: it
  // goes with its descriptor whatever happens to the application, a crash included, and
  // gets a name only when it is put in place.
  sys::Fd unnamed(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0700));
  if (unnamed) {
    StagedFile staged(executable, {}, std::move(unnamed));
    if (::fchmod(staged.fd_.get(), 0755) != 0) {
      return std::unexpected(system_error("droits de", folder, sys::last_error()));
    }
    return staged;
  }
  auto created = create_beside(executable);
  if (!created) return std::unexpected(system_error("création d'un fichier dans", folder, created.error()));
  StagedFile staged(executable, std::move(created->second), std::move(created->first));
  if (::fchmod(staged.fd_.get(), 0755) != 0) {
    return std::unexpected(system_error("droits de", staged.path_, sys::last_error()));
  }
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : executable_(std::move(other.executable_)),
      path_(std::exchange(other.path_, {})),
      fd_(std::move(other.fd_)),
      size_(other.size_),
      synced_(other.synced_) {}

StagedFile::~StagedFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::string StagedFile::describe() const {
  return path_.empty() ? "un fichier de " + executable_.parent_path().string() : path_.string();
}

std::expected<void, std::string> StagedFile::write(std::string_view bytes) {
  if (synced_ || !fd_) return std::unexpected("écriture de " + describe() + " : le fichier est fermé");
  if (auto written = sys::write_all(fd_.get(), bytes); !written) {
    return std::unexpected("écriture de " + describe() + " : " + written.error().message());
  }
  size_ += bytes.size();
  return {};
}

std::expected<void, std::string> StagedFile::finish() {
  if (synced_) return {};
  if (!fd_) return std::unexpected("enregistrement de " + describe() + " : le fichier est fermé");
  if (auto synced = sys::fsync(fd_.get()); !synced) {
    return std::unexpected("enregistrement de " + describe() + " : " + synced.error().message());
  }
  synced_ = true;
  return {};
}

std::expected<void, std::string> StagedFile::place() {
  if (auto done = finish(); !done) return done;
  const bool unnamed = path_.empty();
  if (unnamed) {
    // A name beside the executable, then the rename over it, as for a named file.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_.get());
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
      std::string leaf = ".";
      leaf += executable_.filename().string();
      leaf += ".update-";
      leaf += suffix;
      auto candidate = executable_.parent_path() / leaf;
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        path_ = std::move(candidate);
        break;
      }
      if (errno != EEXIST || attempt == 16) {
        return std::unexpected(system_error("création d'un fichier dans", executable_.parent_path(), sys::last_error()));
      }
    }
  }
  if (auto renamed = sys::rename(path_, executable_); !renamed) {
    if (unnamed) {
      // Back to a file without a name, which another try can place again.
      ::unlink(path_.c_str());
      path_.clear();
    }
    return std::unexpected(system_error("remplacement de", executable_, renamed.error()));
  }
  path_.clear();
  (void)fd_.close();
  // Best effort: the rename reaches the disk with the folder's entry. The program is
  // already in place, so a failure here is not a failed install.
  if (auto dir = sys::open(executable_.parent_path(), O_RDONLY | O_DIRECTORY)) (void)sys::fsync(dir->get());
  return {};
}

std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    std::string_view bytes) {
  auto staged = StagedFile::create(executable);
  if (!staged) return std::unexpected(staged.error());
  if (auto written = staged->write(bytes); !written) return written;
  return staged->place();
}

}  // namespace ardel::shell::updater
