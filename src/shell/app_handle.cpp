/*
 * Derives the application's folders from the environment and the executable's folder from /proc.
 * An absolute XDG variable wins over the fallback below the home folder, and the identifier is
 * appended either way. The folders are only named here, not created.
 */
#include "shell/app_handle.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace ardel::shell {
namespace {

constexpr const char* kIdentifier = "digital.corvane.ardel";

// An unset or empty HOME gives "/", so the fallback becomes, say, /.config/digital.corvane.ardel.
std::filesystem::path home() {
  const char* h = std::getenv("HOME");
  return h != nullptr && *h != '\0' ? std::filesystem::path(h) : std::filesystem::path("/");
}

std::filesystem::path xdg(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  // XDG asks to ignore relative values.
  if (v != nullptr && *v == '/') return std::filesystem::path(v) / kIdentifier;
  return home() / fallback / kIdentifier;
}

}  // namespace

std::filesystem::path default_config_dir() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path default_data_dir() { return xdg("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace ardel::shell
