#pragma once
#include <gtk/gtk.h>

namespace ardel::shell {

// The main window, for dialogs made transient for it (nullptr before it exists).
GtkWindow* main_window();

}  // namespace ardel::shell
