// The shell's opener plugin: URLs in their default application, items in the file manager.
#pragma once

#include <expected>
#include <string>

namespace orvix::platform {

class OpenerPlugin {
 public:
  virtual ~OpenerPlugin() = default;

  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  virtual std::expected<void, std::string> reveal_item_in_dir(const std::string& path) = 0;
};

}  // namespace orvix::platform
