// The reference of the start-up benchmark: the least a WebKitGTK application does before its
// page can ask for anything. The same view set-up as the application's window (a web context
// with its own data manager under the data folder, a custom scheme serving the page, a
// script-message handler, a 1280x860 window), on a page whose only script posts one message
// at `load`. When the message arrives it writes the monotonic time in nanoseconds, as
// "mark NS", to the descriptor named by ARDEL_BENCH_MARK_FD, and waits to be killed.
//
// Built in the bench tree only; never shipped.
#include "startup_mark.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kScheme = "benchref";
constexpr const char* kPage =
    "<!doctype html><html lang=\"fr\"><head><meta charset=\"UTF-8\"><title>reference</title></head>"
    "<body><div id=\"root\"></div><script>"
    "addEventListener(\"load\", () => window.webkit.messageHandlers.bench.postMessage(\"load\"));"
    "</script></body></html>";

int mark_fd = -1;


void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  g_autoptr(GBytes) bytes = g_bytes_new_static(kPage, std::strlen(kPage));
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  static bool marked = false;
  if (marked) return;
  marked = true;
  ardel::bench::write_mark(mark_fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* fd = std::getenv("ARDEL_BENCH_MARK_FD")) mark_fd = std::atoi(fd);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "startup_reference: cannot open a display\n");
    return 1;
  }
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const std::string base = std::string(data_home != nullptr ? data_home : "/tmp") + "/startup-reference";
  const std::string web_data = base + "/webview";
  const std::string web_cache = base + "/webview-cache";
  g_autoptr(WebKitWebsiteDataManager) data_manager = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
  g_autoptr(WebKitWebContext) context = webkit_web_context_new_with_website_data_manager(data_manager);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "reference");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(view, "benchref://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  gtk_main();
  return 0;
}
