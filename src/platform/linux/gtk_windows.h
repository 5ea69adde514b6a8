// Windows on the desktop: GTK 3 windows, each holding a WebKitGTK web view of the application's
// pages, looked up by label. Pages load from the application's own files through the "orvix"
// URI scheme (no server), get the page bridge (webkit_page_bridge.h) at document start, and may
// not navigate anywhere else.
//
// Every GTK call runs on the shell's main thread: a window call made there takes effect at once,
// one made elsewhere is queued to it in call order. Queries made elsewhere read what the window
// last reported (visibility, size, position, scale, monitors), so no thread ever waits for the
// main thread here.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/page_files.h"
#include "platform/shell.h"
#include "platform/window_host.h"

struct _GtkWidget;
struct _WebKitWebContext;

namespace orvix::platform {

inline constexpr const char* kPageScheme = "orvix";
inline constexpr const char* kPageOrigin = "orvix://app";
// In the web views' user agent, so that a page can tell a shell window from a browser tab.
inline constexpr const char* kShellUserAgentMark = "OrvixShell";
// The message handler through which a page says whether it holds work the user has not saved
// (true or false); see GtkWindowHostOptions::release_hidden_pages.
inline constexpr const char* kUnsavedWorkHandler = "orvixUnsavedWork";

struct GtkWindowHostOptions {
  std::shared_ptr<Shell> shell;  // a GtkShell: its main thread runs every GTK call
  PageFiles files;
  // Where the pages' local storage is kept (created 0700); empty: nothing is kept.
  std::filesystem::path data_dir;
  std::string app_version;
  // One line per refused navigation or page call.
  std::function<void(std::string)> log;
  // A notice shown in the window with this label, above its page, until the user closes it.
  std::string notice_window_label;
  std::string notice;
  // Windows that let their page go once hidden this long: the view and the web process holding
  // it end, and the next show loads the page again where it was (its route included). A window
  // that lives in the tray would otherwise keep a whole web process for the rest of the session.
  // A page that said it holds unsaved work stays, and goes once it says that work is gone (or
  // after the next hide).
  std::vector<std::string> release_hidden_pages;
  std::chrono::milliseconds release_hidden_after{5000};
};

// "orvix://app/" followed by the page ("index.html"); a page that is already an orvix address
// stays as it is.
std::string page_address(std::string_view page);
// Whether the address is one of the application's own pages or files.
bool is_app_address(std::string_view address);

class GtkWindowHost;
struct WindowSignals;

class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  ~GtkWebWindow() override;

  std::string label() const override;
  WebView& web_view() override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> bring_to_front() override;
  std::expected<bool, std::string> is_visible() const override;
  std::expected<void, std::string> prepare_page() override;
  std::expected<void, std::string> set_size(LogicalSize size) override;
  std::expected<PhysicalSize, std::string> inner_size() const override;
  std::expected<void, std::string> set_position(PhysicalPosition position) override;
  std::expected<PhysicalPosition, std::string> outer_position() const override;
  std::expected<double, std::string> scale_factor() const override;
  std::expected<void, std::string> set_background_color(Rgba color) override;
  std::expected<void, std::string> set_effects(const WindowEffects& effects) override;
  std::expected<void, std::string> set_shadow(bool shadow) override;
  std::expected<void, std::string> set_resizable(bool resizable) override;
  std::expected<void, std::string> set_always_on_top(bool on_top) override;
  std::expected<void, std::string> set_visible_on_all_workspaces(bool all) override;
  bool set_content_aspect_ratio(double width, double height) override;
  std::expected<void, std::string> configure_overlay() override;
  std::expected<void, std::string> set_outline(std::optional<double> corner_radius) override;
  std::expected<void, std::string> show_veiled(std::chrono::milliseconds limit) override;
  std::expected<void, std::string> reveal() override;

  // Whether the window stays out of the taskbar and the pager.
  std::expected<void, std::string> set_skip_taskbar(bool skip);
  // The X11 window id once the window is realized (for tests and tools); none before.
  std::optional<unsigned long> x11_window_id() const;
  // The address of the page shown now (main thread), the one a released page will come back
  // at, or the one it was created with.
  std::string page_address() const;

  struct Widgets;
  struct Reported;

 private:
  friend class GtkWindowHost;
  friend struct WindowSignals;
  GtkWebWindow(std::weak_ptr<GtkWindowHost> host, WindowDefinition definition);
  // Builds the widgets and loads the page; main thread only.
  void build();
  // Makes the web view and puts it in the window (main thread).
  void make_view();
  // Starts loading the page unless it was already, making a view first where it was let go
  // (main thread).
  void request_page();
  // Whether this window lets its page go while hidden.
  bool releases_hidden_page() const;
  // After a hide: lets the page go once the window stayed hidden for the host's delay (or
  // `after`), unless it holds unsaved work; a show first keeps it (main thread).
  void schedule_release(std::optional<std::chrono::milliseconds> after = std::nullopt);
  void cancel_release();
  // Whether the window is hidden and holds its page.
  bool hidden_with_page() const;
  // Lets the page go unless it said it holds unsaved work.
  void release_page_unless_held();
  void release_page();
  // Routes what the page posts to the named handler (main thread).
  void connect_message_handler(const std::string& name);
  // A veiled show comes into sight (main thread).
  void unveil();
  // A see-through window whose page was prepared maps it once, showing nothing, after the page
  // has loaded (main thread); end_priming stops that, whether it still ran.
  void prime();
  bool end_priming();
  // Runs the change on the main thread: now when called there, else queued.
  std::expected<void, std::string> on_main(std::function<void(GtkWebWindow&)> change);

  class PageView;
  const std::weak_ptr<GtkWindowHost> host_;
  const WindowDefinition definition_;
  std::unique_ptr<PageView> view_;
  std::unique_ptr<Widgets> widgets_;  // main thread only
  mutable std::mutex mutex_;
  std::unique_ptr<Reported> reported_;
};

class GtkWindowHost final : public WindowHost, public std::enable_shared_from_this<GtkWindowHost> {
 public:
  // Main thread only (it sets up the web context and the page scheme).
  static std::shared_ptr<GtkWindowHost> create(GtkWindowHostOptions options);
  ~GtkWindowHost() override;

  std::shared_ptr<Window> window(const std::string& label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowDefinition& definition) override;
  std::expected<void, std::string> emit_all(const std::string& event, const base::Json& payload) override;
  std::expected<std::vector<Monitor>, std::string> monitors() override;
  std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_page_load_handler(PageLoadHandler handler) override;
  void set_command_handler(CommandHandler handler) override;

  std::shared_ptr<GtkWebWindow> gtk_window(const std::string& label);
  // The web context of the windows (main thread), for a view elsewhere that is to share their
  // storage (it gets a web process of its own).
  _WebKitWebContext* web_context();
  // The GTK window of the window with this label (main thread), for a dialog it is to own; null
  // without such a window. Unlike its web view, it stays while a hidden window lets its page go.
  _GtkWidget* toplevel_of(const std::string& label);
  // The application file served for a page request path.
  std::optional<PageFile> page_file(std::string_view path) const;

  struct Context;

 private:
  friend class GtkWebWindow;
  friend struct WindowSignals;
  explicit GtkWindowHost(GtkWindowHostOptions options);
  void forget(const GtkWebWindow& window);
  void log(const std::string& line) const;
  // Reads the monitors from GDK (main thread) into the list other threads read.
  std::vector<Monitor> read_monitors();

  const GtkWindowHostOptions options_;
  std::unique_ptr<Context> context_;  // main thread only
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<GtkWebWindow>> windows_;  // creation order
  std::vector<Monitor> monitors_;                       // as last read, primary first
  WindowEventHandler window_event_;
  PageLoadHandler page_load_;
  CommandHandler command_;
};

}  // namespace orvix::platform
