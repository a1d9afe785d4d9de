// The facilities that need the desktop: the native save dialog and the opener.
#include "shell/facilities.hpp"
#include "shell/gtk/launch.hpp"
#include "shell/gtk/window.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace ardel::shell {
namespace {

// A missing key and a value that is not a string both give an empty string, so callers treat them
// like an argument left empty.
std::string text_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Shows the save dialog without blocking: call returns once the dialog is shown, and the answer is
// sent later by the response handler, which the main loop runs.
class DialogFacility final : public Facility {
 public:
  std::string_view name() const override { return "dialog"; }

  void call(std::string_view operation, Json args, const AppHandle&, FacilityRespond respond) override {
    if (operation != "save") {
      respond(std::unexpected("dialog: unknown operation " + std::string(operation)));
      return;
    }
    // The options may be nested or be the arguments themselves: {"options": {"title": "A"}} and
    // {"title": "A"} give the same dialog.
    const Json options = args.contains("options") && args.at("options").is_object() ? args.at("options") : args;
#ifdef ARDEL_TEST_HOOKS
    // WebDriver cannot drive native dialogs: the test build may answer with a fixed path.
    if (const char* fixed = std::getenv("ARDEL_TEST_SAVE_PATH")) {
      // An empty variable plays the part of a cancelled dialog and answers null.
      respond(*fixed == '\0' ? Json(nullptr) : Json(fixed));
      return;
    }
#endif
    std::string title = text_arg(options, "title");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? "Enregistrer" : title.c_str(), gtk::main_window(), GTK_FILE_CHOOSER_ACTION_SAVE,
        "_Enregistrer", "_Annuler");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    std::string default_path = text_arg(options, "defaultPath");
    if (!default_path.empty()) {
      std::filesystem::path p(default_path);
      std::error_code ec;
      // The folder is set only if it exists, while the file name is proposed either way:
      // "/gone/a.pdf" without a folder "/gone" still fills in "a.pdf". The error_code overload
      // keeps a failed lookup from throwing.
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
      for (const auto& f : *filters) {
        if (!f.is_object()) continue;
        // A new filter has a floating reference, which the chooser takes over when the filter is
        // added, so nothing is released here.
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
        if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
          for (const auto& e : *exts) {
            // Extensions are expected without their dot: "pdf" becomes the pattern "*.pdf".
            if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
          }
        }
        gtk_file_chooser_add_filter(chooser, filter);
      }
    }
    // The response arrives after this call has returned, so the responder moves to the heap. The
    // signal closure owns it from here and deletes it when the handler goes away with the dialog.
    auto* pending = new FacilityRespond(std::move(respond));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer data) {
          // The one reference, taken at creation, goes once the answer is sent.
          g_autoptr(GtkNativeDialog) owned = dlg;
          auto* answer = static_cast<FacilityRespond*>(data);
          Json path(nullptr);
          // Any response other than accept, such as cancelling or closing the dialog, leaves the
          // path null: the page gets a successful answer, not an error.
          if (response == GTK_RESPONSE_ACCEPT) {
            g_autofree gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
            if (file != nullptr) path = std::string(file);
          }
          (*answer)(path);
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<FacilityRespond*>(data); },
        GConnectFlags(0));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }
};

// Unlike the dialog, this facility answers before call returns, so the calling thread waits for
// the launch or for the file manager's reply.
class OpenerFacility final : public Facility {
 public:
  explicit OpenerFacility(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}
  std::string_view name() const override { return "opener"; }

  void call(std::string_view operation, Json args, const AppHandle&, FacilityRespond respond) override {
    if (operation == "open_url") {
      std::string url = text_arg(args, "url");
      // The check must come before the launch: the URL comes from the page, and the system would
      // otherwise start whatever handler is registered for its scheme.
      if (!url_allowed(url, schemes_)) {
        respond(std::unexpected("opener: not allowed to open url " + url));
        return;
      }
      g_autoptr(GError) err = nullptr;
      if (!gtk::launch_default_for_uri(url.c_str(), &err)) {
        respond(std::unexpected("opener: " + std::string(err != nullptr ? err->message : "unknown error")));
        return;
      }
      respond(Json(nullptr));
      return;
    }
    if (operation == "reveal_item_in_dir") {
      std::vector<std::string> paths;
      if (auto p = args.find("paths"); p != args.end() && p->is_array()) {
        for (const auto& item : *p) {
          if (item.is_string()) paths.push_back(item.get<std::string>());
        }
      }
      // "path" and "paths" may be given together; the single path is then revealed last.
      if (std::string one = text_arg(args, "path"); !one.empty()) paths.push_back(one);
      if (paths.empty()) {
        respond(std::unexpected(std::string("opener: no path to reveal")));
        return;
      }
      for (const auto& p : paths) {
        // The first failure ends the operation with its error: items before it have already been
        // shown, and those after it are not tried.
        if (auto r = reveal(p); !r) {
          respond(std::unexpected(r.error()));
          return;
        }
      }
      respond(Json(nullptr));
      return;
    }
    respond(std::unexpected("opener: unknown operation " + std::string(operation)));
  }

 private:
  // Asks the file manager to show the item selected; opens its folder when no file manager
  // answers on the session bus.
  static std::expected<void, std::string> reveal(const std::string& path) {
    std::filesystem::path p(path);
    std::error_code ec;
    // A relative path is refused early, since a file URI can only be built from an absolute one.
    // If the existence check itself fails, the path counts as missing.
    if (!p.is_absolute() || !std::filesystem::exists(p, ec)) {
      return std::unexpected("opener: no such file: " + path);
    }
    g_autoptr(GError) err = nullptr;
    g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
    if (uri == nullptr) {
      return std::unexpected("opener: " + std::string(err != nullptr ? err->message : "invalid path"));
    }
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus != nullptr) {
      const gchar* uris[] = {uri, nullptr};
      // The arguments are a null-terminated array of URIs and an empty startup id. The call waits
      // at most 3000 ms; an error or a timeout gives no reply and leads to the folder being opened
      // below.
      g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
      if (reply != nullptr) return {};
    }
    g_autofree gchar* folder = g_filename_to_uri(p.parent_path().c_str(), nullptr, nullptr);
    // err is still null here because the first conversion succeeded, so it can take the launch
    // error. If the folder's own URI cannot be built, it stays null and the fixed text is used.
    if (folder == nullptr || !g_app_info_launch_default_for_uri(folder, nullptr, &err)) {
      return std::unexpected("opener: " + std::string(err != nullptr ? err->message : "cannot open the folder"));
    }
    return {};
  }

  std::vector<std::string> schemes_;
};

}  // namespace

std::shared_ptr<Facility> make_dialog_facility() { return std::make_shared<DialogFacility>(); }

std::shared_ptr<Facility> make_opener_facility(std::vector<std::string> schemes) {
  return std::make_shared<OpenerFacility>(std::move(schemes));
}

}  // namespace ardel::shell
