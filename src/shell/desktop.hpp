#pragma once
// The desktop: one window with the web view on the embedded page, the command channel, and
// the event loop with its exit path. What does not depend on the platform is the core below
// (folders, the ordered queue to the page, the router, the page server, the exit sequence);
// a backend (gtk/ on Linux) owns one core and wires it to the window.
#include "shell/app_handle.hpp"
#include "shell/config.hpp"
#include "shell/facility.hpp"
#include "shell/inbox.hpp"
#include "shell/ipc.hpp"
#include "shell/outbox.hpp"
#include "shell/page_assets.hpp"
#include "shell/scheme.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ardel::shell {

// The built page the desktop serves.
struct PageFiles {
  const std::vector<EmbeddedAsset>* assets = nullptr;
  std::string_view index_script_hash;  // the 'sha256-…' source of index.html's script
};

struct DesktopSetup {
  AppConfig config;
  PageFiles page;
  std::vector<std::shared_ptr<Facility>> facilities;  // in registration order
  // The application's command handler, made once the application handle exists.
  std::function<CommandHandler(const AppHandle&)> make_commands;
  // The application's part of the exit, after every facility's exit hook.
  std::function<void()> on_exit;
  bool automation = false;  // WebDriver automation (test build only)
};

// Exit code when the shell cannot start (no display, configuration failure).
inline constexpr int kStartupFailure = 101;

// The exit sequence, in order: every facility's exit hook (registration order), then the
// application's exit work.
void run_exit_sequence(const std::vector<std::shared_ptr<Facility>>& facilities,
                       const std::function<void()>& application_exit);

// The platform-neutral part of the desktop. The backend hands it the page's messages and
// the requests for the page's files, delivers the batches it asks to deliver, and drives
// the close.
class DesktopCore {
 public:
  struct Hooks {
    // Asks the main loop to call take_batch() soon; called from any thread.
    Outbox::Wake wake;
    // Leaves the event loop through the normal exit path, then starts the program again.
    std::function<void()> request_restart;
    // The program's path at start-up, as the backend read it (an update replaces it).
    std::filesystem::path executable;
    // Asks the main loop to call route_waiting() soon; called from any thread.
    Inbox::Wake route_soon;
  };

  // The application's folders are this platform's (see app_handle.hpp).
  DesktopCore(DesktopSetup setup, Hooks hooks);
  DesktopCore(const DesktopCore&) = delete;
  DesktopCore& operator=(const DesktopCore&) = delete;

  const DesktopSetup& setup() const { return setup_; }
  const AppHandle& app() const { return app_; }

  // A message from the page (see ipc.hpp and inbox.hpp); ignored once the exit sequence ran.
  void handle_message(std::string_view text);
  // Main thread: routes the messages whose reading has finished (see Hooks::route_soon).
  void route_waiting();
  // One of the page's files, under our own scheme.
  Response serve(const Request& request) const { return pages_.serve(request); }
  // Main thread: what is queued for the page, as one JSON text (empty when nothing is).
  std::string take_batch() { return outbox_->take_batch(); }

  // A close was requested: events are dropped from now on, while answers still reach the
  // page so that its last saves can finish.
  void begin_close() { outbox_->stop_events(); }
  // Nothing more reaches the page, then the exit sequence runs. Only the first call acts.
  void finish();
  bool finished() const { return finished_; }

 private:
  DesktopSetup setup_;
  std::shared_ptr<Outbox> outbox_;
  AppHandle app_;
  IpcRouter router_;
  Inbox inbox_;
  PageServer pages_;
  bool finished_ = false;
};

// Runs the application until it exits; ends the process itself. Defined by the platform
// backend.
[[noreturn]] void run_desktop(DesktopSetup setup, int argc, char** argv);

}  // namespace ardel::shell
