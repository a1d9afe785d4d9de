#include "shell/gtk/window.hpp"

namespace ardel::shell::gtk {
namespace {

GtkWindow* g_main_window = nullptr;  // main thread only

}  // namespace

GtkWindow* main_window() { return g_main_window; }
void set_main_window(GtkWindow* window) { g_main_window = window; }

}  // namespace ardel::shell::gtk
