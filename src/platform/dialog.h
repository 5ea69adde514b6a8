// The shell's file-dialog plugin: choosing files or folders.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace orvix::platform {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
  bool operator==(const DialogFilter&) const = default;
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
  bool directory = false;
  bool multiple = false;
  // The label of the window that asked: the dialog belongs to it.
  std::optional<std::string> parent_window;
  bool operator==(const OpenDialogOptions&) const = default;
};

class DialogPlugin {
 public:
  virtual ~DialogPlugin() = default;

  // The chosen paths, or none when the user cancelled.
  virtual std::expected<std::optional<std::vector<std::string>>, std::string> open(
      const OpenDialogOptions& options) = 0;
};

}  // namespace orvix::platform
