// The general pasteboard (clipboard), plain text only.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace orvix::platform {

struct PasteboardError {
  // open: the pasteboard could not be reached at all; read, write: it refused the transfer.
  enum class Stage { open, read, write };
  Stage stage = Stage::open;
  std::string message;  // the system's own text
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // The current plain text, or none when the pasteboard holds no text.
  virtual std::expected<std::optional<std::string>, PasteboardError> read_text() = 0;
  virtual std::expected<void, PasteboardError> write_text(const std::string& text) = 0;
};

}  // namespace orvix::platform
