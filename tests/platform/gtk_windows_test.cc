// The desktop shell over GTK and WebKitGTK on a private Xvfb display: the loop's order, a real
// page calling the app through the page bridge and hearing the answer, events to every page, the
// refused navigation, and the monitors as GDK reports them.
#include <gtest/gtest.h>

#if defined(ORVIX_HAVE_GTK_SHELL)

#include <glib.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/linux/gtk_platform.h"
#include "platform/linux/gtk_windows.h"
#include "support/desktop_session.h"
#include "support/test_support.h"

namespace orvix::platform {
namespace {

using namespace std::chrono_literals;
using base::Json;

// The page: listens to one event, calls "echo" and reports the answer, calls a command nobody
// handles and reports the refusal; every report is a call of its own, so each one proves that
// the answer before it reached the page.
constexpr const char* kTestPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>
const shell = window.__ORVIX_SHELL__;
const report = (what) => shell.invoke("report", what);
shell.listen("ping-event", (event) => report({ event: event.payload }));
shell.invoke("echo", { n: 41 }).then(
  (value) => report({ answer: value, start: document.documentElement.dataset.start || null, label: shell.currentWindow.label,
                     frame: document.documentElement.dataset.windowFrame || null }),
  (error) => report({ failed: String(error) }));
shell.invoke("nobody", {}).then(null, (error) => report({ unknown: String(error) }));
</script></head><body style="background:#3060c0"><h1>page</h1></body></html>)HTML";

// Reports where it is when it starts and whenever its route changes.
constexpr const char* kRoutePage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>
const shell = window.__ORVIX_SHELL__;
const report = (why) => shell.invoke("report", { why, hash: location.hash, label: shell.currentWindow.label,
  start: document.documentElement.dataset.start || null, marker: document.documentElement.dataset.marker || null });
window.addEventListener("hashchange", () => report("route"));
report("start");
</script></head><body style="background:#3060c0"><h1>page</h1></body></html>)HTML";

// Holds unsaved work from its first key press until the test calls save(): asks before it
// unloads meanwhile, and says so to the shell each time.
constexpr const char* kWorkPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>
const shell = window.__ORVIX_SHELL__;
const report = (why) => shell.invoke("report", { why, label: shell.currentWindow.label });
const ask = (event) => { event.preventDefault(); event.returnValue = ""; };
const tell = (holding) => window.webkit.messageHandlers.orvixUnsavedWork.postMessage(holding);
window.save = () => { window.removeEventListener("beforeunload", ask); tell(false); };
document.addEventListener("keydown", () => {
  window.addEventListener("beforeunload", ask);
  tell(true);
  report("typed");
}, { once: true });
report("start");
</script></head><body style="background:#3060c0"><input autofocus></body></html>)HTML";

// kWorkPage busy for 5 s from 2.5 s after it is hidden, across the moment its window would let it go.
constexpr const char* kBusyWorkPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>
const shell = window.__ORVIX_SHELL__;
const report = (why) => shell.invoke("report", { why, label: shell.currentWindow.label });
const ask = (event) => { event.preventDefault(); event.returnValue = ""; };
document.addEventListener("keydown", () => {
  window.addEventListener("beforeunload", ask);
  window.webkit.messageHandlers.orvixUnsavedWork.postMessage(true);
  report("typed");
}, { once: true });
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState !== "hidden") return;
  setTimeout(() => {
    const until = Date.now() + 5000;
    while (Date.now() < until) {}
    report("was busy");
  }, 2500);
});
report("start");
</script></head><body style="background:#3060c0"><input autofocus></body></html>)HTML";

// The web processes this process started that still run.
std::set<pid_t> web_processes() {
  std::set<pid_t> out;
  for (const auto& process : orvix::testing::processes()) {
    if (process.parent == ::getpid() && process.state != 'Z' && process.name.starts_with("WebKitWebProces")) {
      out.insert(process.pid);
    }
  }
  return out;
}

class GtkDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!orvix::testing::DesktopSession::available()) GTEST_SKIP() << "Xvfb, dbus-daemon or xrandr is missing";
    desktop_ = std::make_unique<orvix::testing::DesktopSession>(
        dir_.path(), orvix::testing::DesktopSession::Options{.width = 2560, .height = 1024});
    ASSERT_TRUE(desktop_->ready()) << desktop_->error();
    DesktopModuleOptions options;
    options.files = [](std::string_view path) -> std::optional<PageFile> {
      if (path == "/index.html" || path == "/") return PageFile{"text/html", kTestPage};
      if (path == "/route.html") return PageFile{"text/html", kRoutePage};
      if (path == "/work.html") return PageFile{"text/html", kWorkPage};
      if (path == "/busy_work.html") return PageFile{"text/html", kBusyWorkPage};
      return std::nullopt;
    };
    options.app_version = "1.2.31";
    options.main_window_label = "main";
    options.log = [this](std::string line) {
      std::lock_guard hold(mutex_);
      log_.push_back(std::move(line));
    };
    auto made = make_gtk_backends(std::move(options));
    ASSERT_TRUE(made.has_value()) << made.error();
    gtk_ = std::move(*made);
  }

  // Makes the "main" window at this page and shows it; null (and a test failure) if it could not be made.
  std::shared_ptr<GtkWebWindow> show_main(const std::string& url, const std::string& title = "main") {
    WindowDefinition definition;
    definition.label = "main";
    definition.title = title;
    definition.url = url;
    definition.inner_size = LogicalSize{400, 300};
    auto created = gtk_.windows->create_window(definition);
    EXPECT_TRUE(created.has_value()) << (created ? "" : created.error());
    if (!created) return nullptr;
    auto main = gtk_.windows->gtk_window("main");
    (void)main->show();
    return main;
  }

  // How often the window with this label let its page go.
  size_t released(const std::string& label) {
    const std::string line = "window " + label + ": let its page go while hidden";
    std::lock_guard hold(mutex_);
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [&](const std::string& logged) { return logged.starts_with(line); }));
  }

  // Runs the loop until `done` is set by a handler, at most 180 s: a busy machine takes seconds
  // for each page a test loads.
  void run_loop() {
    std::thread watchdog([this] {
      for (int i = 0; i < 1800 && !done_.load(); ++i) std::this_thread::sleep_for(100ms);
      gtk_.shell->exit(0);
    });
    gtk_.shell->run();
    done_ = true;
    watchdog.join();
  }

  orvix::testing::TempDir dir_;
  std::unique_ptr<orvix::testing::DesktopSession> desktop_;
  GtkBackends gtk_;
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::atomic<bool> done_{false};
};

TEST_F(GtkDesktopTest, PostedTasksRunInPostingOrderAndExitComesAfterThem) {
  std::vector<int> ran;
  std::vector<std::thread> posters;
  std::mutex order;
  std::vector<int> posted;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::lock_guard hold(order);
        const int value = t * 100 + i;
        posted.push_back(value);
        ASSERT_TRUE(gtk_.shell->post([&ran, value] { ran.push_back(value); }));
      }
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_TRUE(gtk_.shell->is_main_thread());
  gtk_.shell->exit(3);
  EXPECT_FALSE(gtk_.shell->post([&ran] { ran.push_back(-1); }));
  EXPECT_EQ(gtk_.shell->run(), 3);
  EXPECT_EQ(ran, posted);
  // An ended loop stays ended.
  EXPECT_EQ(gtk_.shell->run(), 3);
}

TEST_F(GtkDesktopTest, APageCallsTheAppHearsTheAnswerAndGetsEvents) {
  std::vector<Json> reports;
  std::vector<std::string> commands;
  gtk_.windows->set_command_handler([&](Invocation& invocation) {
    commands.push_back(invocation.command);
    EXPECT_EQ(invocation.window_label, "main");
    if (invocation.command == "echo") {
      invocation.respond(Json{{"n", invocation.args.value("n", 0) + 1}});
      return true;
    }
    if (invocation.command != "report") return false;
    reports.push_back(invocation.args);
    invocation.respond(Json(nullptr));
    if (reports.size() == 2) {
      // Both calls were answered; now an event to every page, and a way out of the app's pages.
      (void)gtk_.windows->emit_all("ping-event", Json{{"k", "v"}});
      (void)gtk_.windows->window("main")->web_view().eval("window.location.href = 'https://example.invalid/';");
    }
    if (reports.size() == 3) {
      std::thread([this] {
        std::this_thread::sleep_for(500ms);
        (void)gtk_.shell->post([this] { done_ = true; });
      }).detach();
    }
    return true;
  });
  std::vector<PageLoadEvent> loads;
  gtk_.windows->set_page_load_handler([&](WebView& view, PageLoadEvent event) {
    EXPECT_EQ(view.label(), "main");
    loads.push_back(event);
  });

  WindowDefinition definition;
  definition.label = "main";
  definition.title = "Test";
  definition.url = "index.html";
  definition.inner_size = LogicalSize{400, 300};
  definition.document_start_scripts = {"document.documentElement.dataset.start = 'yes';"};
  auto created = gtk_.windows->create_window(definition);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_FALSE(gtk_.windows->create_window(definition).has_value());
  (void)(*created)->show();
  run_loop();

  ASSERT_EQ(reports.size(), 3u) << "commands: " << commands.size();
  // The answer came back into the page, which then sent it on.
  Json answered;
  Json refused;
  for (const Json& report : reports) {
    if (report.contains("answer")) answered = report;
    if (report.contains("unknown")) refused = report;
  }
  EXPECT_EQ(answered["answer"], (Json{{"n", 42}}));
  EXPECT_EQ(answered["start"], "yes");
  EXPECT_EQ(answered["label"], "main");
  // A decorated window's frame is the window manager's: the page is told so before it runs.
  EXPECT_EQ(answered["frame"], "system");
  EXPECT_EQ(refused["unknown"], "Command nobody not found");
  EXPECT_EQ(reports.back(), (Json{{"event", {{"k", "v"}}}}));
  EXPECT_GE(loads.size(), 2u);
  EXPECT_EQ(loads.front(), PageLoadEvent::started);
  // The page stayed where it was.
  auto main = gtk_.windows->gtk_window("main");
  EXPECT_EQ(main->page_address(), "orvix://app/index.html");
  std::lock_guard hold(mutex_);
  ASSERT_FALSE(log_.empty());
  EXPECT_NE(log_.back().find("refused to navigate to https://example.invalid/"), std::string::npos) << log_.back();
}

// The main window, hidden for a few seconds, lets its page go and with it its web process; the
// next show brings the page back at its route, with its start scripts and its bridge, and runs the
// scripts evaluated meanwhile once it has loaded. Another window keeps its page while hidden.
TEST_F(GtkDesktopTest, AHiddenMainWindowLetsItsPageGoAndComesBackAtItsRoute) {
  std::vector<Json> reports;
  std::set<pid_t> before_release;
  std::string address_while_released;
  enum class Step { first_load, routed, hidden, released, shown_again };
  std::atomic<Step> step{Step::first_load};
  std::shared_ptr<GtkWebWindow> main;
  std::shared_ptr<GtkWebWindow> other;
  gtk_.windows->set_command_handler([&](Invocation& invocation) {
    if (invocation.command != "report") return false;
    reports.push_back(invocation.args);
    invocation.respond(Json(nullptr));
    if (invocation.args.value("label", "") != "main") return true;
    const std::string why = invocation.args.value("why", "");
    if (step == Step::first_load && why == "start") {
      step = Step::routed;
      (void)main->web_view().eval("window.location.hash = '#/history';");
    } else if (step == Step::routed && why == "route") {
      step = Step::hidden;
      before_release = web_processes();
      (void)main->hide();
      (void)other->hide();
    } else if (step == Step::shown_again && why == "route") {
      done_ = true;
    }
    return true;
  });
  // Watches for the release from the loop itself.
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching.load()) {
      std::this_thread::sleep_for(100ms);
      (void)gtk_.shell->post([&] {
        if (step != Step::hidden || released("main") == 0) return;
        step = Step::released;
        address_while_released = main->page_address();
        // As the tray's opening does: the route asked for before the window shows.
        (void)main->web_view().eval("document.documentElement.dataset.marker = 'meanwhile'; location.hash = '#/models';");
      });
      if (step == Step::released) {
        // Its web process ends with the page.
        const std::set<pid_t> now = web_processes();
        if (now.size() < before_release.size()) {
          (void)gtk_.shell->post([&] {
            step = Step::shown_again;
            (void)main->show();
          });
          return;
        }
      }
    }
  });

  for (const char* label : {"main", "other"}) {
    WindowDefinition definition;
    definition.label = label;
    definition.title = label;
    definition.url = "route.html";
    definition.inner_size = LogicalSize{400, 300};
    definition.document_start_scripts = {"document.documentElement.dataset.start = 'yes';"};
    auto created = gtk_.windows->create_window(definition);
    ASSERT_TRUE(created.has_value()) << created.error();
    (void)(*created)->show();
  }
  main = gtk_.windows->gtk_window("main");
  other = gtk_.windows->gtk_window("other");
  run_loop();
  watching = false;
  watcher.join();

  ASSERT_EQ(step.load(), Step::shown_again) << "reports: " << Json(reports).dump();
  EXPECT_EQ(address_while_released, "orvix://app/route.html#/history");
  EXPECT_EQ(released("other"), 0u);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[reports.size() - 2],
            (Json{{"why", "start"}, {"hash", "#/history"}, {"label", "main"}, {"start", "yes"}, {"marker", nullptr}}));
  EXPECT_EQ(reports.back(),
            (Json{{"why", "route"}, {"hash", "#/models"}, {"label", "main"}, {"start", "yes"}, {"marker", "meanwhile"}}));
  EXPECT_EQ(main->page_address(), "orvix://app/route.html#/models");
  EXPECT_EQ(released("main"), 1u);
}

// A window about to be shown (the tray's menu waits a moment first) loads the page it let go while
// still hidden; when no show follows, the page goes again as after a hide.
TEST_F(GtkDesktopTest, APagePreparedForAShowLoadsHiddenAndGoesAgainWithoutOne) {
  enum class Step { first_load, hidden, prepared, loaded_hidden, released_again };
  std::atomic<Step> step{Step::first_load};
  std::atomic<bool> visible_at_load{true};
  std::shared_ptr<GtkWebWindow> main;
  gtk_.windows->set_command_handler([&](Invocation& invocation) {
    if (invocation.command != "report") return false;
    invocation.respond(Json(nullptr));
    if (invocation.args.value("why", "") != "start") return true;
    if (step == Step::first_load) {
      step = Step::hidden;
      (void)main->hide();
    } else if (step == Step::prepared) {
      visible_at_load = main->is_visible().value_or(true);
      step = Step::loaded_hidden;
    }
    return true;
  });
  std::atomic<bool> watching{true};
  size_t prepared = 0;
  std::thread watcher([&] {
    while (watching.load() && !done_.load()) {
      std::this_thread::sleep_for(100ms);
      const Step now = step;
      const size_t gone = released("main");
      if ((now == Step::hidden && gone == 1) || (now == Step::prepared && gone == 1 + prepared)) {
        // Prepared again where the page went before it had loaded: on a busy machine a load can
        // take longer than the release's delay, and with no show the page goes all the same.
        step = Step::prepared;
        ++prepared;
        (void)gtk_.shell->post([&] { (void)main->prepare_page(); });
      } else if (now == Step::loaded_hidden && gone == 1 + prepared) {
        step = Step::released_again;
        done_ = true;
      }
    }
  });

  main = show_main("route.html");
  ASSERT_TRUE(main);
  run_loop();
  watching = false;
  watcher.join();

  EXPECT_EQ(step.load(), Step::released_again);
  EXPECT_FALSE(visible_at_load.load());
  EXPECT_EQ(released("main"), 1 + prepared);
}

// A hidden window lets its page go on time even while the loop never runs out of work (here a
// task that is always ready again, as a stream of posted work is under load).
TEST_F(GtkDesktopTest, AHiddenPageGoesWhileTheLoopIsNeverWithoutWork) {
  std::atomic<bool> hidden{false};
  std::atomic<std::chrono::steady_clock::time_point::rep> hidden_at{0};
  std::shared_ptr<GtkWebWindow> main;
  guint busy = 0;
  gtk_.windows->set_command_handler([&](Invocation& invocation) {
    if (invocation.command != "report") return false;
    invocation.respond(Json(nullptr));
    if (invocation.args.value("why", "") != "start" || hidden.exchange(true)) return true;
    busy = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer) -> gboolean {
          std::this_thread::sleep_for(2ms);
          return G_SOURCE_CONTINUE;
        },
        nullptr, nullptr);
    hidden_at = std::chrono::steady_clock::now().time_since_epoch().count();
    (void)main->hide();
    return true;
  });
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    // At most 30 s from the hide (the page's first load may take a while on a busy machine).
    const auto since_hidden = [&] {
      return std::chrono::steady_clock::now() -
             std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(hidden_at.load()));
    };
    while (watching.load() && !done_.load() && !(hidden.load() && hidden_at.load() != 0 && since_hidden() > 30s)) {
      std::this_thread::sleep_for(100ms);
      if (released("main") == 1) done_ = true;
    }
    done_ = true;
  });

  main = show_main("route.html");
  ASSERT_TRUE(main);
  run_loop();
  const auto ended = std::chrono::steady_clock::now();
  watching = false;
  watcher.join();
  if (busy != 0) g_source_remove(busy);

  ASSERT_TRUE(hidden.load());
  EXPECT_EQ(released("main"), 1u);
  const auto since_hide = ended - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(hidden_at.load()));
  EXPECT_LT(since_hide, 20s);
}

// A hidden window whose page holds unsaved work keeps the page, and asks no one (its window is
// closed); once the page says the work is gone it lets the page go.
TEST_F(GtkDesktopTest, AHiddenPageHoldingUnsavedWorkIsKeptUntilThePageSaysItIsGone) {
  if (!base::find_executable("xdotool")) GTEST_SKIP() << "xdotool is missing";
  enum class Step { first_load, typing, hidden, kept, saved, shown_again };
  std::atomic<Step> step{Step::first_load};
  std::shared_ptr<GtkWebWindow> main;
  std::thread typist;
  gtk_.windows->set_command_handler([&](Invocation& invocation) {
    if (invocation.command != "report") return false;
    invocation.respond(Json(nullptr));
    const std::string why = invocation.args.value("why", "");
    if (step == Step::first_load && why == "start") {
      step = Step::typing;
      // A key the user presses: a page that nobody touched could not hold anything back.
      typist = std::thread([this] {
        (void)desktop_->run({"xdotool", "search", "--sync", "--name", "^Work$", "windowfocus", "--sync", "key", "a"});
      });
    } else if (step == Step::typing && why == "typed") {
      step = Step::hidden;
      (void)main->hide();
    } else if (step == Step::saved && why == "start") {
      step = Step::shown_again;
      done_ = true;
    }
    return true;
  });
  const auto logged = [this](const std::string& text) {
    std::lock_guard hold(mutex_);
    return std::any_of(log_.begin(), log_.end(), [&](const std::string& line) { return line.starts_with(text); });
  };
  std::atomic<bool> watching{true};
  std::thread watcher([&] {
    while (watching.load()) {
      std::this_thread::sleep_for(100ms);
      if (step == Step::hidden && logged("window main: kept its page while hidden: it holds unsaved work")) {
        // Kept a while past the delay: no later look lets the page go by itself.
        std::this_thread::sleep_for(1500ms);
        step = Step::kept;
        EXPECT_EQ(released("main"), 0u);
        (void)main->web_view().eval("save();");
      } else if (step == Step::kept && released("main") == 1) {
        step = Step::saved;
        (void)main->show();
      }
    }
  });

  main = show_main("work.html", "Work");
  ASSERT_TRUE(main);
  run_loop();
  watching = false;
  watcher.join();
  if (typist.joinable()) typist.join();

  EXPECT_EQ(step.load(), Step::shown_again);
  EXPECT_EQ(released("main"), 1u);
  EXPECT_TRUE(logged("window main: kept its page while hidden: it holds unsaved work (orvix://app/work.html)"));
}

// A hidden page that holds unsaved work is kept even while its web process is too busy to answer
// anything at the moment its window would let it go.
TEST_F(GtkDesktopTest, AHiddenPageHoldingUnsavedWorkIsKeptWhileItIsBusy) {
  enum class Step { first_load, typing, hidden, done };
  std::atomic<Step> step{Step::first_load};
  std::shared_ptr<GtkWebWindow> main;
  std::thread typist;
  gtk_.windows->set_command_handler([&](Invocation& invocation) {
    if (invocation.command != "report") return false;
    invocation.respond(Json(nullptr));
    const std::string why = invocation.args.value("why", "");
    if (step == Step::first_load && why == "start") {
      step = Step::typing;
      typist = std::thread([this] {
        (void)desktop_->run({"xdotool", "search", "--sync", "--name", "^Work$", "windowfocus", "--sync", "key", "a"});
      });
    } else if (step == Step::typing && why == "typed") {
      step = Step::hidden;
      (void)main->hide();
    } else if (step == Step::hidden && why == "was busy") {
      step = Step::done;
      done_ = true;
    }
    return true;
  });

  main = show_main("busy_work.html", "Work");
  ASSERT_TRUE(main);
  run_loop();
  if (typist.joinable()) typist.join();

  EXPECT_EQ(step.load(), Step::done);
  EXPECT_EQ(released("main"), 0u);
  std::lock_guard hold(mutex_);
  EXPECT_TRUE(std::any_of(log_.begin(), log_.end(), [](const std::string& line) {
    return line.starts_with("window main: kept its page while hidden: it holds unsaved work");
  })) << ::testing::PrintToString(log_);
}

TEST_F(GtkDesktopTest, MonitorsComeInDevicePixelsWithThePrimaryFirst) {
  // Xvfb has one output, so GDK sees one monitor: the whole screen, no panel taking room.
  auto monitors = gtk_.windows->monitors();
  ASSERT_TRUE(monitors.has_value());
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ((*monitors)[0].position, (PhysicalPosition{0, 0}));
  EXPECT_EQ((*monitors)[0].size, (PhysicalSize{2560, 1024}));
  EXPECT_EQ((*monitors)[0].work_area, (PhysicalRect{0, 0, 2560, 1024}));
  EXPECT_EQ((*monitors)[0].scale_factor, 1.0);
  auto primary = gtk_.windows->primary_monitor();
  ASSERT_TRUE(primary.has_value() && primary->has_value());
  EXPECT_EQ((*primary)->position, (PhysicalPosition{0, 0}));

  // The pointer in the window list's space: y counts up from the primary's bottom.
  ASSERT_TRUE(desktop_->run({"xdotool", "mousemove", "2000", "100"}).has_value());
  auto pointer = gtk_.window_list->mouse_location();
  ASSERT_TRUE(pointer.has_value());
  EXPECT_EQ(*pointer, (DesktopPoint{2000, 1024 - 100}));
}

}  // namespace
}  // namespace orvix::platform

#endif  // ORVIX_HAVE_GTK_SHELL
