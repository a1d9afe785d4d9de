#pragma once
// The application handle that facilities receive from the shell: the application's folders
// and the channel for events to the page. Never read from the page's arguments.
#include "util/event_sink.hpp"
#include "util/json.hpp"

#include <filesystem>
#include <functional>

namespace ardel::shell {

struct AppHandle {
  std::filesystem::path config_dir;    // holds ardel.db
  std::filesystem::path data_dir;      // holds models/ and the web view's storage
  std::filesystem::path resource_dir;  // the folder of the executable (binaries/ lives there)
  EventSink* events = nullptr;         // never null once the application runs
  std::filesystem::path executable;    // the program's path at start-up (an update replaces it)
  // Leaves the event loop through the normal exit path, then starts the program again.
  std::function<void()> request_restart;

  void emit(std::string_view event, const Json& payload) const {
    if (events != nullptr) events->emit(event, payload);
  }
};

// The folders of this platform: ${XDG_CONFIG_HOME:-~/.config}/digital.corvane.ardel and
// ${XDG_DATA_HOME:-~/.local/share}/digital.corvane.ardel; the executable's own folder.
std::filesystem::path default_config_dir();
std::filesystem::path default_data_dir();
std::filesystem::path executable_dir();

}  // namespace ardel::shell
