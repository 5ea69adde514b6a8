// The CLIPBOARD selection of an X11 display as the pasteboard. On X11 a copied text lives in the
// program that copied it: writing makes this process the selection's owner, and a thread of its
// own answers every program that asks for it (TARGETS, UTF8_STRING, STRING, TEXT and the
// text/plain types; texts too large for one request go in INCR steps) until another program
// takes the selection over. Reading asks the current owner for UTF8_STRING, else STRING.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/pasteboard.h"

namespace orvix::platform {

class X11Pasteboard final : public Pasteboard {
 public:
  // `display`: empty means DISPLAY. `answer_wait`: how long a read waits for the owner.
  static std::expected<std::shared_ptr<X11Pasteboard>, std::string> open(
      const std::string& display = "", std::chrono::milliseconds answer_wait = std::chrono::milliseconds(1000));
  ~X11Pasteboard() override;

  std::expected<std::optional<std::string>, PasteboardError> read_text() override;
  std::expected<void, PasteboardError> write_text(const std::string& text) override;

  // Whether this process owns the CLIPBOARD now (false once another program took it).
  bool owns_selection() const;

 private:
  struct Impl;
  explicit X11Pasteboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvix::platform
