#pragma once
// Work handed back to the window's thread on behalf of the page: answers and events on their
// way to it, its messages once read on a worker, a restart it asked for.
//
// It runs at the priority of the work that produced it, the default one, the same as the
// window's input, and above the drawing: while the page animates (a transition, a progress
// bar), the window has a frame to draw at nearly every turn of the loop, and the loop runs
// only the ready work of the highest priority at each turn, so work queued at an idle
// priority would wait until nothing is left to draw. Work posted here runs in the order it
// was posted.
#include <glib.h>

namespace ardel::shell::gtk {

inline constexpr gint kPageWorkPriority = G_PRIORITY_DEFAULT;

// Calls `fn(data)` once on the default main context's thread, at kPageWorkPriority, from the
// next turn of its loop. Safe to call from any thread.
void post_page_work(GSourceFunc fn, gpointer data);

}  // namespace ardel::shell::gtk
