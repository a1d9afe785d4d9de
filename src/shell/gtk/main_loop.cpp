#include "shell/gtk/main_loop.hpp"

namespace ardel::shell::gtk {

void post_page_work(GSourceFunc fn, gpointer data) {
  // A source of its own rather than g_main_context_invoke, which would run the work at once
  // when called on the window's thread, inside whatever posted it.
  g_idle_add_full(kPageWorkPriority, fn, data, nullptr);
}

}  // namespace ardel::shell::gtk
