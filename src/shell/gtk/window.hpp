#pragma once
// The application's one window, for the dialogs made transient for it.
#include <gtk/gtk.h>

namespace ardel::shell::gtk {

// nullptr before the window exists and after it went.
GtkWindow* main_window();
void set_main_window(GtkWindow* window);

}  // namespace ardel::shell::gtk
