#pragma once
// What the engine knows of the application around it: where the application keeps its data,
// where the program's own files are, and where events for the page go. The application
// builds it from its desktop shell; the engine never sees the shell itself.
#include "util/event_sink.hpp"
#include "util/json.hpp"

#include <filesystem>
#include <string_view>

namespace ardel::engine {

struct Host {
  std::filesystem::path data_dir;      // holds models/; empty when it cannot be told
  std::filesystem::path resource_dir;  // the program's folder (binaries/ lives there); may be empty
  EventSink* events = nullptr;         // never null once the application runs

  void emit(std::string_view event, const Json& payload) const {
    if (events != nullptr) events->emit(event, payload);
  }
};

}  // namespace ardel::engine
