#pragma once
// The compiled-in configuration: identity, the one window, the content security policy,
// what the page may call, and the updater's settings. Built once at start on a thread of
// its own and handed to the shell.
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "ardel";
  int width = 1280;
  int height = 860;
  int min_width = 960;
  int min_height = 640;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool drag_drop_enabled = false;  // drops reach the page as web events
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool devtools = false;           // on only in the test build
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // the release manifest's address
  std::string pubkey;                  // Base64 of a minisign public-key file
  std::string windows_install_mode;    // "passive"
  std::string current_version;         // the running version, which an update must pass
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  // The production policy; "/index.html" gets the build's script hash added to script-src.
  std::vector<std::pair<std::string, std::vector<std::string>>> csp;
  std::string webview2_install_mode;  // kept for the record; nothing to do on Linux
  std::set<std::string> allowed;      // "facility|operation"
  std::vector<std::string> opener_schemes;
  UpdaterConfig updater;

  // The policy as one header value; extra_script_source is added to script-src.
  std::string csp_header(std::string_view extra_script_source = {}) const;
  bool allows(std::string_view facility, std::string_view operation) const;
};

// The origins the policy names besides 'self': the shell's asset protocol and its command
// channel. Neither is served over the network, so they give the page nothing to reach.
inline constexpr const char* kAssetOrigin = "asset://localhost";
inline constexpr const char* kIpcOrigin = "ipc://localhost";
// The page's own origin.
inline constexpr const char* kScheme = "ardel";
inline constexpr const char* kPageOrigin = "ardel://localhost";

std::expected<AppConfig, std::string> build_config();

}  // namespace ardel::shell

namespace ardel::generated {
std::string_view config_file(std::string_view name);
}
