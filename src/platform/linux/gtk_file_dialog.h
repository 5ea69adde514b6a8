// File dialogs through GTK's file chooser: GtkFileChooserNative, which speaks to the desktop's
// file-chooser portal where one runs and shows GTK's own dialog elsewhere. The chooser lives on
// the main thread; the caller, on another thread, waits for the user's answer.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/linux/gtk_shell.h"

struct _GtkWidget;

namespace orvix::platform {

// A widget inside the window with this label, or null (main thread).
using WidgetOfWindow = std::function<_GtkWidget*(const std::string& label)>;

// The glob GTK matches names against for an extension, in either letter case: "bin" gives
// "*.[bB][iI][nN]".
std::string extension_pattern(const std::string& extension);

class GtkFileDialog final : public DialogPlugin {
 public:
  // `widget_of`: where the chooser finds the window that asked, to belong to it.
  explicit GtkFileDialog(std::shared_ptr<GtkShell> shell, WidgetOfWindow widget_of = {});

  // Not on the main thread: it waits there for the user. The chosen paths, none when the user
  // cancelled or the application ends first.
  std::expected<std::optional<std::vector<std::string>>, std::string> open(const OpenDialogOptions& options) override;

 private:
  std::shared_ptr<GtkShell> shell_;
  WidgetOfWindow widget_of_;
};

}  // namespace orvix::platform
