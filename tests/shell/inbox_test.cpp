// The page's messages on their way to the router: a large message is read on a worker, never
// on the window's thread, and the messages that come meanwhile wait behind it, so that every
// message is routed in the order it came.
#include "shell/inbox.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ardel::shell {
namespace {

// A runner whose tasks wait until the test lets them go, each on a thread of its own.
class HeldRunner final : public TaskRunner {
 public:
  ~HeldRunner() override {
    for (auto& t : threads_) t.join();
  }
  std::expected<void, Refusal> post(Task task) override {
    if (refuse_) return std::unexpected(Refusal{Refusal::Kind::NoThread, "plus de fils"});
    held_.push_back(std::move(task));
    return {};
  }
  std::size_t held() const { return held_.size(); }
  void release_one() {
    threads_.emplace_back(std::move(held_.front()));
    held_.pop_front();
  }
  void refuse() { refuse_ = true; }

 private:
  std::deque<Task> held_;
  std::vector<std::thread> threads_;
  bool refuse_ = false;
};

struct InboxFixture : ::testing::Test {
  std::shared_ptr<HeldRunner> runner = std::make_shared<HeldRunner>();
  std::vector<PageMessage> routed;
  std::mutex mutex;
  std::condition_variable woken;
  int wakes = 0;
  Inbox inbox{[this](PageMessage m) { routed.push_back(std::move(m)); },
              [this] {
                std::lock_guard lock(mutex);
                ++wakes;
                woken.notify_all();
              },
              runner};

  // What the window's loop does when it is woken.
  void wait_for_wake_and_route(int count) {
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(woken.wait_for(lock, std::chrono::seconds(30), [&] { return wakes >= count; }));
    }
    inbox.route_ready();
  }

  static std::string message(int id, std::size_t padding = 0) {
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":"engine_status","args":{"pad":")" +
           std::string(padding, 'x') + R"("}})";
  }

  std::vector<std::uint64_t> ids() const {
    std::vector<std::uint64_t> out;
    for (const auto& m : routed) out.push_back(m.id.value_or(0));
    return out;
  }
};

TEST_F(InboxFixture, ASmallMessageWithNothingBeforeItIsRoutedAtOnce) {
  inbox.receive(message(1));
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(runner->held(), 0u);
  EXPECT_EQ(routed[0].cmd, "engine_status");
}

TEST_F(InboxFixture, ALargeMessageIsReadOffTheWindowsThreadAndLaterOnesWaitBehindIt) {
  inbox.receive(message(1, kReadInPlaceBytes));  // large: handed to the reader
  inbox.receive(message(2));                     // small, but after a large one
  inbox.receive(message(3, 2 * kReadInPlaceBytes));
  inbox.receive(message(4));
  // Nothing is read on this thread, so nothing can be routed yet.
  EXPECT_TRUE(routed.empty());
  EXPECT_EQ(runner->held(), 2u);
  inbox.route_ready();
  EXPECT_TRUE(routed.empty());

  runner->release_one();
  wait_for_wake_and_route(1);
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2}));  // message 3 is still being read
  runner->release_one();
  wait_for_wake_and_route(2);
  EXPECT_EQ(ids(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(routed[2].args["pad"].get<std::string>().size(), 2 * kReadInPlaceBytes);

  // With the line empty again, a small message goes straight through.
  inbox.receive(message(5));
  EXPECT_EQ(ids().back(), 5u);
}

TEST_F(InboxFixture, AMessageThatCannotBeReadOnAWorkerIsAnsweredNotLost) {
  runner->refuse();
  inbox.receive(message(7, kReadInPlaceBytes));
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].id, 7u);
  ASSERT_TRUE(routed[0].refusal.has_value());
  EXPECT_EQ(*routed[0].refusal, "message refusé : aucun fil d'exécution disponible (plus de fils)");
}

TEST_F(InboxFixture, NothingIsRoutedOnceClosed) {
  inbox.receive(message(1, kReadInPlaceBytes));
  inbox.close();
  runner->release_one();
  inbox.receive(message(2));
  inbox.route_ready();
  EXPECT_TRUE(routed.empty());
}

}  // namespace
}  // namespace ardel::shell
