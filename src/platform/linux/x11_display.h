// What the X11 backends share: a connection of their own to the display, with errors that never
// end the process, cached atoms and the property readers every backend needs. Included only by
// the X11 sources: Xlib's macros stay out of the rest of the program.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvix::platform::x11 {

// One connection, used by one thread at a time. An X error caused by a request on it is kept by
// the ErrorTrap that is open on that thread (and otherwise dropped); a lost server marks the
// connection dead instead of exiting the process.
class Connection {
 public:
  // `name`: the display to open; empty means DISPLAY.
  static std::expected<std::unique_ptr<Connection>, std::string> open(const std::string& name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return display_; }
  Window root() const { return root_; }
  int fd() const { return ConnectionNumber(display_); }
  // The server went away (or stopped answering); nothing more works on this connection.
  bool dead() const { return dead_->load(); }

  Atom atom(const char* name);

 private:
  Connection(Display* display, std::shared_ptr<std::atomic<bool>> dead);
  Display* display_;
  Window root_;
  std::shared_ptr<std::atomic<bool>> dead_;
  std::mutex atoms_mutex_;
  std::map<std::string, Atom> atoms_;
};

// Collects the first X error that the requests made while it is open cause on its display (on
// this thread). sync() waits until the server has handled everything sent so far.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // XSync, then the first error's text ("BadWindow (invalid Window parameter)"), if any.
  std::optional<std::string> sync();

  // Called by the process-wide error handler.
  static bool record(Display* display, const XErrorEvent& error);

 private:
  Display* display_;
  ErrorTrap* outer_;
  std::optional<std::string> error_;
};

// A property's raw items: 8-, 16- or 32-bit (32-bit items come as long, as Xlib gives them).
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;  // format 8
  std::vector<long> items;           // format 32
};
// The whole property, or none when the window has none (or is gone).
std::optional<Property> read_property(Display* display, Window window, Atom property, Atom type = AnyPropertyType,
                                      bool remove = false);

std::optional<long> read_cardinal(Connection& connection, Window window, const char* name);
std::optional<Window> read_window(Connection& connection, Window window, const char* name);
std::vector<Window> read_windows(Connection& connection, Window window, const char* name);
std::vector<Atom> read_atoms(Connection& connection, Window window, const char* name);
// A UTF8_STRING property, or a STRING one (Latin-1) converted to UTF-8; none when absent.
std::optional<std::string> read_text(Connection& connection, Window window, const char* name);

// The Latin-1 bytes as UTF-8.
std::string latin1_to_utf8(const std::string& bytes);

// What each of the modifier kinds is in the server's modifier map (Control and Shift are fixed;
// Alt and Super move between Mod1..Mod5), and the lock masks a passive grab must cover.
struct ModifierMasks {
  unsigned int alt = Mod1Mask;
  unsigned int meta = Mod4Mask;
  unsigned int num_lock = 0;
  unsigned int scroll_lock = 0;

  bool operator==(const ModifierMasks&) const = default;
};
ModifierMasks read_modifier_masks(Display* display);

}  // namespace orvix::platform::x11
