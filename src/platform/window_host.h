// The shell's windows, each a web view of the UI, looked up by label; the hooks that the shell
// calls for window events, page loads and the UI's command invocations; events to every page.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "platform/geometry.h"
#include "platform/web_view.h"

namespace orvix::platform {

// The native visual effect behind a window's content.
struct WindowEffects {
  std::vector<std::string> effects;  // material names, e.g. "underWindowBackground"
  std::optional<std::string> state;  // e.g. "followsWindowActiveState"
  std::optional<double> radius;      // corner radius in points
  bool operator==(const WindowEffects&) const = default;
};

enum class TitleBarStyle { visible, overlay };

// The initial properties a window is created with; sizes in points.
struct WindowDefinition {
  std::string label;
  std::string title;
  std::string url;  // page inside the embedded assets, e.g. "index.html"
  LogicalSize inner_size;
  bool create_at_start = true;
  bool visible = true;
  bool transparent = false;
  std::optional<Rgba> background_color;
  bool decorations = true;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  bool hidden_title = false;
  bool shadow = true;
  std::optional<WindowEffects> effects;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  // Scripts run at the start of every document of the window's page.
  std::vector<std::string> document_start_scripts;
};

// Something that happened to a window, passed to the window-event hook.
struct WindowEvent {
  enum class Kind { close_requested, resized, moved, focused, destroyed };
  Kind kind = Kind::close_requested;
  PhysicalSize size;          // resized: the new inner size
  PhysicalPosition position;  // moved: the new position
  bool focused = false;       // focused: gained (true) or lost (false)

  // Close requested only: keeps the window open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual std::string label() const = 0;
  virtual WebView& web_view() = 0;

  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  // Restores a window collapsed into the Dock.
  virtual std::expected<void, std::string> unminimize() = 0;
  // Puts the window in front of every other window, also of other applications.
  virtual std::expected<void, std::string> bring_to_front() = 0;
  virtual std::expected<bool, std::string> is_visible() const = 0;
  // Starts loading the page of a window that is about to be shown, where the page is not there
  // (a hidden window may have let it go), so that the show finds it on its way; nothing else
  // changes. Where pages never go, nothing to do.
  virtual std::expected<void, std::string> prepare_page() { return {}; }

  virtual std::expected<void, std::string> set_size(LogicalSize size) = 0;
  virtual std::expected<PhysicalSize, std::string> inner_size() const = 0;
  virtual std::expected<void, std::string> set_position(PhysicalPosition position) = 0;
  virtual std::expected<PhysicalPosition, std::string> outer_position() const = 0;
  virtual std::expected<double, std::string> scale_factor() const = 0;

  virtual std::expected<void, std::string> set_background_color(Rgba color) = 0;
  virtual std::expected<void, std::string> set_effects(const WindowEffects& effects) = 0;
  virtual std::expected<void, std::string> set_shadow(bool shadow) = 0;
  virtual std::expected<void, std::string> set_resizable(bool resizable) = 0;
  virtual std::expected<void, std::string> set_always_on_top(bool on_top) = 0;
  virtual std::expected<void, std::string> set_visible_on_all_workspaces(bool all) = 0;
  // Keeps the content's proportions at width:height while the user resizes; false when the
  // ratio is not positive and finite or the window cannot take it.
  virtual bool set_content_aspect_ratio(double width, double height) = 0;
  // The floating overlay: follows the user to the active workspace, stays out of the window
  // cycle, may float over full-screen applications, at a level above ordinary windows.
  virtual std::expected<void, std::string> configure_overlay() = 0;

  // A see-through window shows only a rectangle of its size with corners of this radius
  // (logical pixels), whatever size it takes; none: all of it.
  virtual std::expected<void, std::string> set_outline(std::optional<double> corner_radius) {
    (void)corner_radius;
    return {};
  }
  // Shows a hidden window as show() does, but with nothing of it in sight until reveal() or the
  // end of `limit`, while its page draws; a shown window stays as it is.
  virtual std::expected<void, std::string> show_veiled(std::chrono::milliseconds limit) {
    (void)limit;
    return show();
  }
  virtual std::expected<void, std::string> reveal() { return {}; }
};

// One call of a UI command from a page; answered once through respond.
struct Invocation {
  std::string window_label;
  std::string command;
  base::Json args;
  // Whether the calling page is the application's own content (not an outside page), and its
  // address when the host knows it.
  bool local_content = true;
  std::string page_url;
  std::function<void(std::expected<base::Json, std::string>)> respond;
};

class WindowHost {
 public:
  using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;
  using PageLoadHandler = std::function<void(WebView& web_view, PageLoadEvent event)>;
  // Returns whether it took the invocation; the shell answers an unhandled one itself with an
  // error saying the command does not exist.
  using CommandHandler = std::function<bool(Invocation& invocation)>;

  virtual ~WindowHost() = default;

  // The window with the label, or null when there is none.
  virtual std::shared_ptr<Window> window(const std::string& label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  // Fails when a window with the label already exists.
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowDefinition& definition) = 0;

  // Sends the event to the web view of every window.
  virtual std::expected<void, std::string> emit_all(const std::string& event,
                                                    const base::Json& payload) = 0;

  virtual std::expected<std::vector<Monitor>, std::string> monitors() = 0;
  virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() = 0;

  // The shell's hooks; each replaces the previous one. They are called on the main thread.
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_page_load_handler(PageLoadHandler handler) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
};

}  // namespace orvix::platform
