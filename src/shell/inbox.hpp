#pragma once
// The page's messages on their way to the router, routed one by one on the window's thread
// (facilities and immediate commands may need it) in the order they came.
//
// Reading a message (parsing and decoding its JSON) costs time in proportion to its size:
// a message larger than kReadInPlaceBytes is read on a worker thread, so that the window
// never freezes on a large export, and every message that comes while one is being read
// waits behind it. A small message with nothing before it is read and routed at once.
// Invariant: messages are routed in arrival order, each exactly once, until close().
#include "shell/ipc.hpp"
#include "util/task_runner.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ardel::shell {

// Messages up to this size are read on the window's thread (well under a millisecond).
inline constexpr std::size_t kReadInPlaceBytes = 64u << 10;

class Inbox {
 public:
  // Routes one message that has been read; called on the window's thread.
  using Route = std::function<void(PageMessage)>;
  // Asks the window's loop to call route_ready() soon; called from any thread.
  using Wake = std::function<void()>;

  // `readers` runs the reading of large messages; it must run its tasks in the order they
  // were posted (one worker).
  Inbox(Route route, Wake wake, std::shared_ptr<TaskRunner> readers);
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // Window's thread: a message from the page.
  void receive(std::string_view text);
  // Window's thread: routes the messages at the head of the line whose reading is done.
  void route_ready();
  // Window's thread: nothing more is routed; messages still being read are dropped.
  void close();

 private:
  struct Slot {
    bool read = false;
    PageMessage message;
  };
  struct Line {
    std::mutex mutex;
    std::deque<std::shared_ptr<Slot>> waiting;  // in arrival order
    bool closed = false;
  };

  Route route_;
  Wake wake_;
  std::shared_ptr<TaskRunner> readers_;
  std::shared_ptr<Line> line_ = std::make_shared<Line>();
};

}  // namespace ardel::shell
