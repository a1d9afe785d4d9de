#pragma once
// The desktop: one window with the web view on the embedded page, the command channel,
// and the event loop with its exit path. Implemented by the platform backend (gtk_*).
#include "shell/app_handle.hpp"
#include "shell/config.hpp"
#include "shell/facility.hpp"
#include "shell/ipc.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace ardel::shell {

struct DesktopSetup {
  AppConfig config;
  std::vector<std::shared_ptr<Facility>> facilities;  // in registration order
  // The application's command handler, made once the application handle exists.
  std::function<CommandHandler(const AppHandle&)> make_commands;
  // The application's part of the exit, after every facility's exit hook.
  std::function<void(const AppHandle&)> on_exit;
  bool automation = false;  // WebDriver automation (test build only)
};

// Exit code when the shell cannot start (no display, configuration failure).
inline constexpr int kStartupFailure = 101;

// Runs the application until it exits; ends the process itself.
[[noreturn]] void run_desktop(DesktopSetup setup, int argc, char** argv);

// The exit sequence, in order: every facility's exit hook (registration order), then the
// application's exit work. Platform-neutral so that its order is tested without a window.
void run_exit_sequence(const std::vector<std::shared_ptr<Facility>>& facilities,
                       const std::function<void()>& application_exit);

}  // namespace ardel::shell
