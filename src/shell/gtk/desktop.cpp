// The GTK 3 + WebKitGTK 4.1 backend of the desktop: the window, the web view on our own
// scheme and its command channel, navigation rules, the close request with the page's flush
// hook, and the exit path. Everything that does not touch GTK or WebKit is in the
// DesktopCore it owns.
#include "shell/desktop.hpp"
#include "shell/facilities.hpp"
#include "shell/gtk/launch.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/gtk/window.hpp"
#include "shell/gtk/page_script.hpp"
#include "shell/gtk/print.hpp"
#include "util/scope_exit.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <spawn.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

extern char** environ;

namespace ardel::generated {
extern const unsigned char window_icon_rgba[4096];
}

namespace ardel::shell {
namespace {

constexpr guint kFlushTimeoutMs = 2000;

struct Desktop {
  std::unique_ptr<DesktopCore> core;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool closing = false;  // a close was requested; the page is flushing
  bool restart = false;
  guint flush_timer = 0;
  std::vector<std::string> argv;
  std::string exe;  // the program's path at start-up, for a restart
};

bool starts_with(const char* s, const char* prefix) {
  return s != nullptr && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// A document of our origin with a path. The bare origin is none: the page script is put
// only into documents whose address has a path, and a page without it would take itself for
// a browser page.
bool is_own_page(const char* uri) { return starts_with(uri, "ardel://localhost/"); }

const AppConfig& config_of(const Desktop* d) { return d->core->setup().config; }

// --- Delivery of answers and events ------------------------------------------------------

gboolean deliver(gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  std::string batch = d->core->take_batch();
  if (batch.empty() || d->view == nullptr) return G_SOURCE_REMOVE;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "batch", g_variant_new_string(batch.c_str()));
  webkit_web_view_call_async_javascript_function(
      d->view, "if (window.__ardel) window.__ardel.__receive(batch);", -1, g_variant_builder_end(&args),
      nullptr, nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

// Messages whose reading finished on a worker thread are routed here, in their order.
gboolean route_waiting(gpointer data) {
  static_cast<Desktop*>(data)->core->route_waiting();
  return G_SOURCE_REMOVE;
}

// --- The exit path -------------------------------------------------------------------------

void finish_close(Desktop* d) {
  if (d->core->finished()) return;
  if (d->flush_timer != 0) {
    g_source_remove(d->flush_timer);
    d->flush_timer = 0;
  }
  d->core->finish();
  if (d->window != nullptr) {
    GtkWidget* w = d->window;
    d->window = nullptr;
    d->view = nullptr;
    gtk::set_main_window(nullptr);
    gtk_widget_destroy(w);
  }
  gtk_main_quit();
}

gboolean on_flush_timeout(gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  d->flush_timer = 0;
  finish_close(d);
  return G_SOURCE_REMOVE;
}

void on_flushed(GObject*, GAsyncResult*, gpointer data) {
  // Whatever the hook answered (or failed with), the close goes on.
  finish_close(static_cast<Desktop*>(data));
}

// A close request (window close, SIGINT, SIGTERM, SIGHUP, the automation closing the view, a
// restart): the page flushes its pending saves first, for at most two seconds.
void request_close(Desktop* d) {
  if (d->closing) return;
  d->closing = true;
  d->core->begin_close();
  if (d->view == nullptr) {
    finish_close(d);
    return;
  }
  d->flush_timer = g_timeout_add(kFlushTimeoutMs, on_flush_timeout, d);
  webkit_web_view_call_async_javascript_function(
      d->view, "return window.__ardel ? await window.__ardel.__beforeClose() : true;", -1, nullptr,
      nullptr, nullptr, nullptr, on_flushed, d);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  request_close(static_cast<Desktop*>(data));
  return TRUE;  // the exit path destroys the window itself
}

gboolean on_unix_signal(gpointer data) {
  request_close(static_cast<Desktop*>(data));
  return G_SOURCE_CONTINUE;
}

void on_view_close(WebKitWebView*, gpointer data) { request_close(static_cast<Desktop*>(data)); }

// Called from a facility on the main thread: its answer goes out first.
gboolean restart_soon(gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  d->restart = true;
  request_close(d);
  return G_SOURCE_REMOVE;
}

// --- The page under our scheme -------------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_page(uri)) {
    g_autoptr(GError) err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    return;
  }
  Request req;
  req.path = normalise_path(webkit_uri_scheme_request_get_path(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr) req.method = method;
  Response res = d->core->serve(req);

  auto* body = new std::string(std::move(res.bytes));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(res.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, res.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : res.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// --- Messages from the page ----------------------------------------------------------------

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  if (d->view == nullptr) return;
  // Only our own page may speak on the channel.
  if (!is_own_page(webkit_web_view_get_uri(d->view))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return;
  g_autofree gchar* text = jsc_value_to_string(value);
  if (text == nullptr) return;
  d->core->handle_message(text);
}
#pragma GCC diagnostic pop

// --- Navigation ----------------------------------------------------------------------------

void open_outside(Desktop* d, const char* uri) {
  if (uri == nullptr || !url_allowed(uri, config_of(d).opener_schemes)) return;
  g_autoptr(GError) err = nullptr;
  if (!gtk::launch_default_for_uri(uri, &err) && err != nullptr) {
    g_warning("ardel: cannot open %s: %s", uri, err->message);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav_decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // about:srcdoc can only be a frame's document; about:blank is refused because nothing
  // tells a frame's navigation from the window's, and the window must never go blank.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_own_page(uri) || starts_with(uri, "about:srcdoc"))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing replaces the app page and no other window opens: web, mail and telephone
  // addresses go to the system's handler; everything else (a dropped file, another scheme)
  // is dropped.
  webkit_policy_decision_ignore(decision);
  open_outside(d, uri);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  open_outside(d, webkit_uri_request_get_uri(request));
  return nullptr;
}

// The page is an application, not a web site: the menu keeps editing and spelling entries
// and drops navigation (back, forward, reload, stop) and opening links in new windows.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  g_autoptr(GList) items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: show no menu
}

// A crashed web process leaves a blank window: load the page again (its data is in the
// database; what was typed since the last save is the only loss).
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  if (!d->core->finished()) webkit_web_view_reload(view);
}

#ifdef ARDEL_TEST_HOOKS
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Desktop*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* d = static_cast<Desktop*>(data);
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, config_of(d).product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(config_of(d).version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), d);
}
#endif

// --- Building the window -------------------------------------------------------------------

// The web context: the page's storage (local storage among it) under the data folder, our
// scheme served by the core, and WebDriver automation in the test build when asked for.
WebKitWebContext* make_web_context(Desktop* d) {
  const auto& data_dir = d->core->app().data_dir;
  const std::string web_data = (data_dir / "webview").string();
  const std::string web_cache = (data_dir / "webview-cache").string();
  g_autoptr(WebKitWebsiteDataManager) data_manager = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, d, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
#ifdef ARDEL_TEST_HOOKS
  if (d->core->setup().automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), d);
  }
#endif
  return context;
}

// The web view: the page script in our own documents, the message channel, the rules for
// navigation, new windows, the context menu and a crashed web process, and printing.
WebKitWebView* make_web_view(Desktop* d, WebKitWebContext* context) {
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  const char* allow[] = {"ardel://localhost/*", nullptr};
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(gtk::kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  g_signal_connect(content, "script-message-received::ardel", G_CALLBACK(on_script_message), d);
  webkit_user_content_manager_register_script_message_handler(content, "ardel");

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation",
                                            static_cast<gboolean>(d->core->setup().automation), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, config_of(d).window.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), d);
  g_signal_connect(view, "create", G_CALLBACK(on_create), d);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), d);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), d);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), d);
  gtk::attach_printing(view, content);
  return view;
}

// The window around the view, as the configuration describes it, with the default icon.
GtkWidget* make_window(Desktop* d) {
  const WindowConfig& wc = config_of(d).window;
  g_autoptr(GBytes) icon_pixels =
      g_bytes_new_static(generated::window_icon_rgba, sizeof generated::window_icon_rgba);
  g_autoptr(GdkPixbuf) icon =
      gdk_pixbuf_new_from_bytes(icon_pixels, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  gtk_window_set_default_icon(icon);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), wc.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), wc.decorations);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(d->view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), d);
  return window;
}

// --- Restart -------------------------------------------------------------------------------

// The executable is named by the path it was started from, read at start-up: an update
// replaces the file at that path, and the running process's own link then names a deleted
// file.
void start_again(const std::string& exe, const std::vector<std::string>& argv) {
  if (exe.empty()) {
    std::fprintf(stderr, "ardel: restart failed: the program's path is unknown\n");
    return;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  ScopeExit destroy_actions([&] { posix_spawn_file_actions_destroy(&actions); });
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  pid_t pid = -1;
  if (int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, args.data(), environ); rc != 0) {
    std::fprintf(stderr, "ardel: restart failed: %s: %s\n", exe.c_str(), std::strerror(rc));
  }
}

}  // namespace

void run_desktop(DesktopSetup setup, int argc, char** argv) {
  std::vector<std::string> saved_args(argv, argv + argc);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "ardel: running the application failed: cannot open a display\n");
    std::fflush(stderr);
    std::_Exit(kStartupFailure);
  }

  auto* d = new Desktop();  // lives until the process ends
  d->argv = std::move(saved_args);
  std::error_code exe_error;
  d->exe = std::filesystem::read_symlink("/proc/self/exe", exe_error).string();
  d->core = std::make_unique<DesktopCore>(
      std::move(setup), DesktopCore::Hooks{[d] { gtk::post_page_work(deliver, d); },
                                           [d] { gtk::post_page_work(restart_soon, d); }, d->exe,
                                           [d] { gtk::post_page_work(route_waiting, d); }});

  {
    g_autoptr(WebKitWebContext) context = make_web_context(d);
    d->view = make_web_view(d, context);  // the view keeps the context
  }
  d->window = make_window(d);
  gtk::set_main_window(GTK_WINDOW(d->window));

  g_unix_signal_add(SIGINT, on_unix_signal, d);
  g_unix_signal_add(SIGTERM, on_unix_signal, d);
  // A closed terminal (SIGHUP) ends the application the same way: its servers go with it.
  g_unix_signal_add(SIGHUP, on_unix_signal, d);

  const std::string start = std::string(kPageOrigin) + "/" + config_of(d).window.url;
  webkit_web_view_load_uri(d->view, start.c_str());
  gtk_widget_show_all(d->window);
  gtk_widget_grab_focus(GTK_WIDGET(d->view));

  gtk_main();

  if (d->restart) start_again(d->exe, d->argv);
  std::fflush(stdout);
  std::fflush(stderr);
  // Threads of commands still running (a download, a stream) hold only shared state;
  // ending here skips static destructors that they could still be using.
  std::_Exit(0);
}

}  // namespace ardel::shell
