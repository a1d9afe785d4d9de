#pragma once
// The one ordered queue from native code to the page. Command answers and events travel
// through it, so an answer never overtakes an event emitted before it. Any thread may post;
// posting never blocks on the main loop. Once the window begins to close, nothing more is
// delivered.
#include "util/event_sink.hpp"
#include "util/json.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ardel::shell {

class Outbox final : public EventSink {
 public:
  // wake: asks the main loop to call take_batch() soon. Called from any thread, at most
  // once per batch.
  using Wake = std::function<void()>;
  explicit Outbox(Wake wake);

  void answer(std::uint64_t id, const std::expected<Json, std::string>& result);
  void emit(std::string_view event, const Json& payload) override;

  // The window began to close: events are dropped from now on, while answers still reach
  // the page so that its last saves can finish.
  void stop_events();
  // Drops what is queued and everything posted later.
  void close();

  // Main thread: everything queued so far, as one JSON array text (empty when nothing is
  // queued). Each item is {"kind":"answer","id","ok","value"|"error"} or
  // {"kind":"event","event","payload"}.
  std::string take_batch();

 private:
  void post(Json message, bool event);

  Wake wake_;
  std::mutex mutex_;
  std::vector<Json> queue_;
  bool wake_pending_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<bool> events_stopped_{false};
};

}  // namespace ardel::shell
