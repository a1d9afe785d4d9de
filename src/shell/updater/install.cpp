#include "shell/updater/install.hpp"

#include "util/fd.hpp"
#include "util/scope_exit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

std::expected<void, std::string> replace_executable(const std::filesystem::path& executable,
                                                    std::string_view bytes) {
  if (executable.empty() || !executable.has_parent_path()) {
    return std::unexpected(std::string("le chemin du programme est inconnu"));
  }
  const std::filesystem::path folder = executable.parent_path();
  auto created = create_beside(executable);
  if (!created) return std::unexpected(system_error("création d'un fichier dans", folder, created.error()));
  sys::Fd fd = std::move(created->first);
  const std::filesystem::path temp = std::move(created->second);
  // Until it has replaced the executable, the new file goes again whatever fails.
  ScopeExit remove_temp([&] { ::unlink(temp.c_str()); });
  if (::fchmod(fd.get(), 0755) != 0) return std::unexpected(system_error("droits de", temp, sys::last_error()));
  if (auto written = sys::write_all(fd.get(), bytes); !written) {
    return std::unexpected(system_error("écriture de", temp, written.error()));
  }
  if (auto synced = sys::fsync(fd.get()); !synced) {
    return std::unexpected(system_error("enregistrement de", temp, synced.error()));
  }
  if (auto closed = fd.close(); !closed) return std::unexpected(system_error("fermeture de", temp, closed.error()));
  if (auto renamed = sys::rename(temp, executable); !renamed) {
    return std::unexpected(system_error("remplacement de", executable, renamed.error()));
  }
  remove_temp.dismiss();
  // Best effort: the rename reaches the disk with the folder's entry. The program is
  // already in place, so a failure here is not a failed install.
  if (auto dir = sys::open(folder, O_RDONLY | O_DIRECTORY)) (void)sys::fsync(dir->get());
  return {};
}

}  // namespace ardel::shell::updater
