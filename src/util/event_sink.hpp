#pragma once
// Where native code sends events for the page. Emitting never blocks and never throws: the
// desktop queues the event to the main loop, behind every answer and event sent before it.
#include "util/json.hpp"

#include <string_view>

namespace ardel {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Queues the event; once the window began to close, it is dropped. Failures are ignored.
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

// Accepts everything and sends nothing (start-up and tests that do not look at events).
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
};

}  // namespace ardel
