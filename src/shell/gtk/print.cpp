#include "shell/gtk/print.hpp"
#include "shell/config.hpp"
#include "shell/gtk/window.hpp"
#include "shell/printed_page.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace ardel::shell::gtk {
namespace {

struct Printing {
  std::string format;                        // as the page last named it
  GtkPrintSettings* settings = nullptr;      // the writer's last choices in the dialog
  gulong message_handler = 0;
  WebKitUserContentManager* content = nullptr;  // a reference of its own
};

void free_printing(gpointer data) {
  auto* p = static_cast<Printing*>(data);
  g_signal_handler_disconnect(p->content, p->message_handler);
  g_object_unref(p->content);
  if (p->settings != nullptr) g_object_unref(p->settings);
  delete p;
}

bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::string origin = std::string(kPageOrigin) + "/";
  return uri != nullptr && std::strncmp(uri, origin.c_str(), origin.size()) == 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void on_format(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* p = static_cast<Printing*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return;
  g_autofree gchar* text = jsc_value_to_string(value);
  p->format = text != nullptr ? text : "";
}
#pragma GCC diagnostic pop

// The paper and margins of the page's format, or nothing when it named none we know.
GtkPageSetup* page_setup_for(const std::string& format) {
  auto page = printed_page(format);
  if (!page) return nullptr;
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* paper = gtk_paper_size_new_custom(("ardel-" + format).c_str(), format.c_str(), page->width_mm,
                                                  page->height_mm, GTK_UNIT_MM);
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_paper_size_free(paper);
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup, page->margin_vertical_mm, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, page->margin_vertical_mm, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, page->margin_horizontal_mm, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, page->margin_horizontal_mm, GTK_UNIT_MM);
  return setup;
}

void on_failed(WebKitPrintOperation*, GError* error, gpointer) {
  GtkWidget* dialog = gtk_message_dialog_new(main_window(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_CLOSE, "impression impossible : %s",
                                             error != nullptr ? error->message : "erreur inconnue");
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

#ifdef ARDEL_TEST_HOOKS
// The test build prints to a PDF file instead of asking: WebDriver cannot drive the dialog.
bool print_to_test_file(WebKitPrintOperation* operation) {
  const char* path = std::getenv("ARDEL_TEST_PRINT_PATH");
  if (path == nullptr || *path == '\0') return false;
  g_autofree gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
  if (uri == nullptr) return false;
  g_autoptr(GtkPrintSettings) settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  webkit_print_operation_set_print_settings(operation, settings);
  webkit_print_operation_print(operation);
  return true;
}
#endif

gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer data) {
  auto* p = static_cast<Printing*>(data);
  // A print the page did not announce (none comes from elsewhere today) keeps the settings' paper.
  const std::string format = is_own_page(view) ? std::exchange(p->format, std::string()) : std::string();
  if (g_autoptr(GtkPageSetup) setup = page_setup_for(format)) webkit_print_operation_set_page_setup(operation, setup);
  g_signal_connect(operation, "failed", G_CALLBACK(on_failed), nullptr);
#ifdef ARDEL_TEST_HOOKS
  if (print_to_test_file(operation)) return TRUE;
#endif
  if (p->settings != nullptr) webkit_print_operation_set_print_settings(operation, p->settings);
  // Modal: returns once the writer answered, and the print itself has run by then.
  if (webkit_print_operation_run_dialog(operation, main_window()) == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    GtkPrintSettings* chosen = webkit_print_operation_get_print_settings(operation);
    if (chosen != nullptr) {
      if (p->settings != nullptr) g_object_unref(p->settings);
      p->settings = GTK_PRINT_SETTINGS(g_object_ref(chosen));
    }
  }
  return TRUE;
}

}  // namespace

void attach_printing(WebKitWebView* view, WebKitUserContentManager* content) {
  auto* p = new Printing();
  p->content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
  p->message_handler = g_signal_connect(content, (std::string("script-message-received::") + kPrintFormatMessage).c_str(),
                                        G_CALLBACK(on_format), p);
  webkit_user_content_manager_register_script_message_handler(content, kPrintFormatMessage);
  g_signal_connect(view, "print", G_CALLBACK(on_print), p);
  // The view owns the state: it goes with the view.
  g_object_set_data_full(G_OBJECT(view), "ardel-printing", p, free_printing);
}

}  // namespace ardel::shell::gtk
