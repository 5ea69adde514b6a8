// The application's own files as a desktop shell's web views load them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvix::platform {

// One of the application's files: its content type and bytes.
struct PageFile {
  std::string mime_type;
  std::string bytes;
};
// The file for a request path ("/", "/index.html", "/assets/x.js"); none when unknown.
using PageFiles = std::function<std::optional<PageFile>(std::string_view path)>;

}  // namespace orvix::platform
