// Work handed back to the window's thread for the page (answers and events, messages read on
// a worker, a restart) runs at the next turn of the loop even while the window draws at every
// turn, as it does while the page animates; it runs in the order it was posted, from any
// thread.
#include "shell/gtk/main_loop.hpp"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ardel::shell::gtk {
namespace {

gboolean record(gpointer data) {
  static_cast<std::vector<int>*>(data)->push_back(1);
  return G_SOURCE_REMOVE;
}

gboolean keep_ready(gpointer data) {
  ++*static_cast<int*>(data);
  return G_SOURCE_CONTINUE;
}

// Sources that are ready at every turn of the loop while the page animates: the window's
// drawing, and the web view's own work queued at the high idle priority. The loop dispatches
// only the ready sources of the highest priority at each turn.
TEST(PageWork, RunsAtTheNextTurnWhileSomethingIsReadyAtEveryTurn) {
  const std::vector<std::pair<std::string, gint>> busy = {
      {"drawing", GDK_PRIORITY_REDRAW},
      {"the web view's idle work", G_PRIORITY_HIGH_IDLE},
      {"other idle work", G_PRIORITY_DEFAULT_IDLE},
  };
  for (const auto& [what, priority] : busy) {
    int frames = 0;
    GSource* frame_source = g_idle_source_new();
    g_source_set_priority(frame_source, priority);
    g_source_set_callback(frame_source, keep_ready, &frames, nullptr);
    g_source_attach(frame_source, nullptr);
    // The loop turns a few times with only the busy source, as during an animation.
    for (int i = 0; i < 3; ++i) g_main_context_iteration(nullptr, FALSE);
    ASSERT_GT(frames, 0) << what;

    std::vector<int> ran;
    post_page_work(record, &ran);
    for (int turn = 0; turn < 2 && ran.empty(); ++turn) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(ran.size(), 1u) << "posted work waited behind " << what;

    g_source_destroy(frame_source);
    g_source_unref(frame_source);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

struct Log {
  std::vector<int>* order;
  int id;
};

gboolean log_id(gpointer data) {
  auto* entry = static_cast<Log*>(data);
  entry->order->push_back(entry->id);
  return G_SOURCE_REMOVE;
}

TEST(PageWork, RunsInPostingOrder) {
  // An answer's delivery, then the restart its facility asked for: the answer goes out first.
  std::vector<int> order;
  std::vector<Log> entries;
  for (int i = 0; i < 5; ++i) entries.push_back({&order, i});
  for (auto& e : entries) post_page_work(log_id, &e);
  while (order.size() < entries.size() && g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(PageWork, PostedFromAWorkerWakesTheLoop) {
  std::vector<int> ran;
  std::thread worker([&] { post_page_work(record, &ran); });
  // Blocks until a source is dispatched: the worker's post must wake the loop.
  while (ran.empty()) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  EXPECT_EQ(ran.size(), 1u);
}

}  // namespace
}  // namespace ardel::shell::gtk
