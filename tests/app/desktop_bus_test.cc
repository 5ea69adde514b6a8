// The real program on a private X desktop, around its session bus: the loss of the private bus it
// runs for itself, and what a start with or without a tray host writes to standard error.
#include <gtest/gtest.h>

#if defined(ORVIX_HAVE_GTK_SHELL) && defined(ORVIX_HAVE_X11)

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/real_app.h"
#include "base/process.h"
#include "support/desktop_session.h"
#include "support/test_support.h"
#include "support/x11_embedding_tray.h"
#include "support/x11_tray_host.h"

namespace orvix::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvix::testing::DesktopSession;
using orvix::testing::occurrences;
constexpr auto eventually = &DesktopSession::eventually;

constexpr const char* kBusGoneLine = "the session bus has gone";

using ProcessInfo = orvix::testing::ProcessEntry;

using DesktopBusTest = testing::RealAppTest;

// The private bus a start runs for itself where the display has none can end under it (its
// process group killed). Dictation needs no bus: the app goes on, says once what it lost, still
// answers a later start by showing its window, and leaves nothing running when it ends.
TEST_F(DesktopBusTest, TheAppOutlivesItsPrivateBus) {
  desktop(false);
  if (HasFatalFailure()) return;
  complete_setup();
  const std::vector<std::pair<std::string, std::optional<std::string>>> no_bus = {
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"NO_AT_BRIDGE", std::nullopt}};
  start(no_bus);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return started(); }, 60s)) << stderr_text();
  // The bus with what it started: the daemon under its watcher, the accessibility bus on it.
  std::optional<ProcessInfo> daemon;
  std::vector<ProcessInfo> running;
  ASSERT_TRUE(eventually(
      [&] {
        running = others();
        daemon.reset();
        bool accessibility = false;
        for (const ProcessInfo& process : running) {
          accessibility = accessibility || process.name.starts_with("at-spi");
          if (process.name != "dbus-daemon" || process.group != process.pid) continue;
          for (const ProcessInfo& parent : running) {
            if (parent.pid == process.parent && parent.name == "orvix-bus") daemon = process;
          }
        }
        return daemon && accessibility;
      },
      30s))
      << names(running);

  ASSERT_EQ(::kill(-daemon->group, SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return log_text().find(kBusGoneLine) != std::string::npos; }, 30s))
      << "the app " << (app_->running() ? "runs" : "has ended") << "\n"
      << stderr_text();
  EXPECT_TRUE(app_->running());

  // Still answering: a later start has it show its main window.
  base::ProcessSpec second = command(no_bus);
  second.stderr_mode = base::StreamMode::kPipe;
  second.timeout = 60s;
  auto asked = base::run_process(second);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->exit_code, 0) << asked->status_text() << asked->stderr_text;
  EXPECT_NE(asked->stderr_text.find("its main window is shown"), std::string::npos) << asked->stderr_text;
  EXPECT_TRUE(eventually([&] { return !desktop_->visible_window("Orvix").empty(); }, 30s));
  EXPECT_TRUE(app_->running());
  EXPECT_EQ(occurrences(log_text(), kBusGoneLine), 1u) << log_text();

  ::kill(app_->pid(), SIGTERM);
  auto status = app_->wait_for(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exit_code, 0) << status->status_text();
  std::vector<ProcessInfo> left;
  EXPECT_TRUE(eventually([&] { return (left = tagged_processes()).empty(); }, 30s)) << names(left);
}

// GTK's critical warnings are faults of the program that makes them: a start writes none, with a
// tray host of either kind (an XEmbed tray that docks the icon, or one that only holds the
// selection) or with none.
TEST_F(DesktopBusTest, AStartWritesNoCriticalWarning) {
  desktop(true);
  if (HasFatalFailure()) return;
  complete_setup();
  for (const std::string host : {"StatusNotifierItem watcher", "XEmbed tray", "XEmbed tray that never docks", "none"}) {
    SCOPED_TRACE(host);
    GDBusConnection* bus = nullptr;
    std::optional<orvix::testing::EmbeddingTray> tray;
    std::optional<orvix::testing::TrayHost> mute_tray;
    if (host.starts_with("Status")) {
      bus = g_dbus_connection_new_for_address_sync(desktop_->bus_address().c_str(),
                                                   static_cast<GDBusConnectionFlags>(
                                                       G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
      ASSERT_NE(bus, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ASSERT_NE(owned, nullptr);
      g_variant_unref(owned);
    } else if (host == "XEmbed tray") {
      tray.emplace(desktop_->display());
      ASSERT_TRUE(tray->ok());
    } else if (host.starts_with("XEmbed")) {
      mute_tray.emplace(desktop_->display());
      ASSERT_TRUE(mute_tray->ok());
    }
    std::error_code ignored;
    fs::remove(home_.path() / "Library" / "Logs" / "Orvix" / "orvix.log", ignored);
    fs::remove(home_.path() / "stderr.txt", ignored);
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] { return started(); }, 60s)) << stderr_text();
    if (tray) {
      ASSERT_TRUE(eventually([&] { return tray->docked() >= 1; }, 30s));
      // The icon's window settles under the tray before the next start's request is answered.
      base::ProcessSpec second = command({});
      second.timeout = 60s;
      auto asked = base::run_process(second);
      ASSERT_TRUE(asked.has_value());
      EXPECT_EQ(asked->exit_code, 0) << asked->status_text();
      EXPECT_EQ(tray->docked(), 1) << "the icon was docked anew";
    }
    ::kill(app_->pid(), SIGTERM);
    auto status = app_->wait_for(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->exit_code, 0) << status->status_text();
    const std::string errors = stderr_text();
    EXPECT_EQ(errors.find("-CRITICAL"), std::string::npos) << errors;
    if (bus != nullptr) g_object_unref(bus);
  }
}

}  // namespace
}  // namespace orvix::app

#endif
