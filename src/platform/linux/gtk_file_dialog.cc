#include "platform/linux/gtk_file_dialog.h"

#include <gtk/gtk.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/channel.h"

namespace orvix::platform {

namespace {

using Answer = std::optional<std::vector<std::string>>;
using Reply = base::Channel<Answer>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto& reply = *static_cast<std::shared_ptr<Reply>*>(data);
  Answer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* at = names; at != nullptr; at = at->next) {
      if (at->data != nullptr) paths.emplace_back(static_cast<const char*>(at->data));
    }
    g_slist_free_full(names, g_free);
    if (!paths.empty()) answer = std::move(paths);
  }
  reply->send(std::move(answer));
  // The reference the chooser was made with; the reply goes with the chooser.
  g_object_unref(dialog);
}

// The top-level window of the one that asked, when it is there.
GtkWindow* asking_window(const OpenDialogOptions& options, const WidgetOfWindow& widget_of) {
  if (!options.parent_window || !widget_of) return nullptr;
  GtkWidget* widget = widget_of(*options.parent_window);
  if (widget == nullptr) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  return top != nullptr && gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void show_chooser(const OpenDialogOptions& options, GtkWindow* parent, std::shared_ptr<Reply> reply) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = options.title.value_or(options.directory ? "Select Folder" : "Open File");
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), parent, action, options.directory ? "_Select" : "_Open", "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, options.multiple);
  gtk_file_chooser_set_local_only(files, TRUE);
  for (const DialogFilter& filter : options.filters) {
    GtkFileFilter* entry = gtk_file_filter_new();
    gtk_file_filter_set_name(entry, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(entry, extension_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(files, entry);
  }
  bool placed = false;
  if (options.default_path && !options.default_path->empty()) {
    std::error_code error;
    const std::filesystem::path path(*options.default_path);
    if (std::filesystem::is_directory(path, error)) {
      placed = gtk_file_chooser_set_current_folder(files, path.c_str());
    } else if (std::filesystem::exists(path, error)) {
      placed = gtk_file_chooser_set_filename(files, path.c_str());
    } else if (std::filesystem::is_directory(path.parent_path(), error)) {
      placed = gtk_file_chooser_set_current_folder(files, path.parent_path().c_str());
    }
  }
  // In a folder, not among the recent files: from there GTK slides its location field in when
  // the user types a path, and gives it the keys before it is on the screen, so that the first
  // ones are lost (with a Gtk-CRITICAL each).
  if (!placed) gtk_file_chooser_set_current_folder(files, g_get_home_dir());
  g_signal_connect_data(chooser, "response", G_CALLBACK(on_response), new std::shared_ptr<Reply>(std::move(reply)),
                        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Reply>*>(data); },
                        GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

std::string extension_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(byte));
      pattern += static_cast<char>(std::toupper(byte));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '\\';
      pattern += c;
    } else {
      pattern += c;
    }
  }
  return pattern;
}

GtkFileDialog::GtkFileDialog(std::shared_ptr<GtkShell> shell, WidgetOfWindow widget_of)
    : shell_(std::move(shell)), widget_of_(std::move(widget_of)) {}

std::expected<std::optional<std::vector<std::string>>, std::string> GtkFileDialog::open(
    const OpenDialogOptions& options) {
  if (shell_->is_main_thread()) {
    return std::unexpected(std::string("a file dialog cannot wait for the user on the main thread"));
  }
  auto reply = std::make_shared<Reply>();
  if (!shell_->post([options, reply, widget_of = widget_of_] {
        show_chooser(options, asking_window(options, widget_of), reply);
      })) {
    return std::unexpected(std::string("the application is closing"));
  }
  // The user may take as long as they like; only the application's end stops the wait.
  while (true) {
    auto answer = reply->recv_timeout(std::chrono::milliseconds(500));
    if (answer) return std::move(*answer);
    if (answer.error() == base::RecvError::kClosed || shell_->exit_code()) return Answer{};
  }
}

}  // namespace orvix::platform
