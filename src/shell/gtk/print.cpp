#include "shell/gtk/print.hpp"
#include "shell/config.hpp"
#include "shell/gtk/window.hpp"
#include "shell/printed_page.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace ardel::shell::gtk {
namespace {

constexpr const char* kPrintFailed = "impression impossible : ";

struct Printing;

// One print the page asked for, from the request to its answer.
struct PrintJob {
  WebKitPrintOperation* operation = nullptr;  // a reference of its own
  WebKitScriptMessageReply* reply = nullptr;  // likewise
  JSCContext* js = nullptr;                   // the page's context, for the null answer
  std::string error;                          // set when the print failed
  Printing* owner = nullptr;                  // none once the view went
};

struct Printing {
  WebKitWebView* view = nullptr;                // the view owns this
  WebKitUserContentManager* content = nullptr;  // a reference of its own
  gulong message_handler = 0;
  GtkPrintSettings* settings = nullptr;  // the writer's last choices in the dialog
  PrintJob* job = nullptr;               // the print under way
};

// Answers the page (null, or the failure) and lets the print go.
void finish(PrintJob* job) {
  if (job->error.empty()) {
    g_autoptr(JSCValue) null = jsc_value_new_null(job->js);
    webkit_script_message_reply_return_value(job->reply, null);
  } else {
    webkit_script_message_reply_return_error_message(job->reply, (kPrintFailed + job->error).c_str());
  }
  g_signal_handlers_disconnect_by_data(job->operation, job);
  g_object_unref(job->operation);
  webkit_script_message_reply_unref(job->reply);
  g_object_unref(job->js);
  if (job->owner != nullptr && job->owner->job == job) job->owner->job = nullptr;
  delete job;
}

void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  static_cast<PrintJob*>(data)->error = error != nullptr ? error->message : "erreur inconnue";
}

void on_finished(WebKitPrintOperation*, gpointer data) { finish(static_cast<PrintJob*>(data)); }

bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::string origin = std::string(kPageOrigin) + "/";
  return uri != nullptr && std::strncmp(uri, origin.c_str(), origin.size()) == 0;
}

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

gboolean on_print_request(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* p = static_cast<Printing*>(data);
  const char* refusal = !is_own_page(p->view)  ? "page inconnue"
                        : p->job != nullptr    ? "une impression est déjà en cours"
                                               : nullptr;
  if (refusal != nullptr) {
    webkit_script_message_reply_return_error_message(reply, (std::string(kPrintFailed) + refusal).c_str());
    return TRUE;
  }
  g_autofree gchar* format = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;

  auto* job = new PrintJob();
  job->owner = p;
  job->operation = webkit_print_operation_new(p->view);
  job->reply = webkit_script_message_reply_ref(reply);
  job->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  p->job = job;
  if (g_autoptr(GtkPageSetup) setup = page_setup_for(format != nullptr ? format : "")) {
    webkit_print_operation_set_page_setup(job->operation, setup);
  }
  g_signal_connect(job->operation, "failed", G_CALLBACK(on_failed), job);
  g_signal_connect(job->operation, "finished", G_CALLBACK(on_finished), job);
#ifdef ARDEL_TEST_HOOKS
  if (print_to_test_file(job->operation)) return TRUE;
#endif
  if (p->settings != nullptr) webkit_print_operation_set_print_settings(job->operation, p->settings);
  // The dialog is modal and runs a loop of its own: the view (and so this state) and the
  // operation stay alive across it whatever happens meanwhile.
  g_autoptr(WebKitWebView) view = WEBKIT_WEB_VIEW(g_object_ref(p->view));
  g_autoptr(WebKitPrintOperation) operation = WEBKIT_PRINT_OPERATION(g_object_ref(job->operation));
  if (webkit_print_operation_run_dialog(operation, main_window()) == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
    // The print now runs; its end answers the page.
    if (GtkPrintSettings* chosen = webkit_print_operation_get_print_settings(operation)) {
      if (p->settings != nullptr) g_object_unref(p->settings);
      p->settings = GTK_PRINT_SETTINGS(g_object_ref(chosen));
    }
  } else if (p->job == job) {
    finish(job);  // cancelled: nothing will print
  }
  return TRUE;
}

void free_printing(gpointer data) {
  auto* p = static_cast<Printing*>(data);
  g_signal_handler_disconnect(p->content, p->message_handler);
  g_object_unref(p->content);
  if (p->settings != nullptr) g_object_unref(p->settings);
  // A print still under way keeps its own references; it no longer has an owner to tell.
  if (p->job != nullptr) p->job->owner = nullptr;
  delete p;
}

}  // namespace

void attach_printing(WebKitWebView* view, WebKitUserContentManager* content) {
  auto* p = new Printing();
  p->view = view;
  p->content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
  p->message_handler =
      g_signal_connect(content, (std::string("script-message-with-reply-received::") + kPrintMessage).c_str(),
                       G_CALLBACK(on_print_request), p);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kPrintMessage, nullptr);
  // The view owns the state: it goes with the view.
  g_object_set_data_full(G_OBJECT(view), "ardel-printing", p, free_printing);
}

}  // namespace ardel::shell::gtk
