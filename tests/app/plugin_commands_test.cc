// The shell's plugin commands over the headless services: every permitted command has a handler,
// and each plugin answers with what the headless host can do.
#include "app/plugin_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/capability.h"
#include "platform/headless/headless_platform.h"
#include "platform/headless/page_plugins.h"
#include "platform/xdg/xdg_opener.h"
#include "support/desktop_tools.h"
#include "support/test_support.h"

namespace orvix::app {
namespace {

using namespace std::chrono_literals;
using base::Json;
using Answer = std::expected<Json, std::string>;

class PluginCommandsTest : public ::testing::Test {
 protected:
  PluginCommandsTest() : backends_(platform::make_headless_backends()) {
    platform::WindowDefinition main;
    main.label = "main";
    main.url = "index.html";
    main.inner_size = platform::LogicalSize{900, 760};
    EXPECT_TRUE(backends_.windows->create_window(main));
    platform::WindowDefinition hud = main;
    hud.label = "hud";
    EXPECT_TRUE(backends_.windows->create_window(hud));
  }

  PluginCommands make(platform::Platform services, bool urls_open_in_page = false) {
    PluginCommands::Settings settings;
    settings.urls_open_in_page = urls_open_in_page;
    settings.name = "Orvix";
    settings.version = "1.2.3";
    settings.identifier = "com.orvix.app";
    settings.windows = window_configs();
    settings.url_scope = [table = build_permission_data().table](std::string_view url,
                                                                  std::optional<std::string_view> with) {
      return check_open_url(table, url, with);
    };
    settings.home = "/home/someone";
    settings.app_data = "/home/someone/Library/Application Support/Orvix";
    settings.app_log = "/home/someone/Library/Logs/Orvix";
    settings.resources = "/opt/Orvix.app/Contents/Resources";
    return PluginCommands(std::move(services), std::move(settings));
  }

  // Invokes as a page of `window` would; none when no handler takes the command.
  std::optional<Answer> call(PluginCommands& plugins, const std::string& command, Json args = Json::object(),
                             const std::string& window = "main") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    platform::Invocation invocation;
    invocation.window_label = window;
    invocation.command = command;
    invocation.args = std::move(args);
    invocation.respond = [promise](Answer result) { promise->set_value(std::move(result)); };
    if (!plugins.handle(invocation)) return std::nullopt;
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready) << command;
    return answer.get();
  }
  Json value(PluginCommands& plugins, const std::string& command, Json args = Json::object()) {
    auto answer = call(plugins, command, std::move(args));
    EXPECT_TRUE(answer) << command << " not handled";
    if (!answer) return "<not handled>";
    EXPECT_TRUE(answer->has_value()) << command << ": " << answer->error();
    return answer->has_value() ? **answer : Json("<failed>");
  }
  std::string failure(PluginCommands& plugins, const std::string& command, Json args = Json::object()) {
    auto answer = call(plugins, command, std::move(args));
    EXPECT_TRUE(answer && !answer->has_value()) << command;
    return answer && !answer->has_value() ? answer->error() : "<no failure>";
  }

  platform::HeadlessBackends backends_;
};

TEST_F(PluginCommandsTest, EveryPermittedCommandHasAHandler) {
  PluginCommands plugins = make(backends_.platform());
  const PermittedCommandTable table = build_permission_data().table;
  ASSERT_EQ(table.allowed.size(), 115u);
  for (const auto& [key, grants] : table.allowed) {
    SCOPED_TRACE(key);
    auto answer = call(plugins, key);
    ASSERT_TRUE(answer.has_value()) << "no handler";
    if (!answer->has_value()) {
      EXPECT_EQ(answer->error().find("not found"), std::string::npos) << answer->error();
    }
  }
}

TEST_F(PluginCommandsTest, OtherNamesAndUnregisteredPluginsAreLeftToTheShell) {
  platform::Platform services = backends_.platform();
  services.updater = nullptr;
  services.dialog = nullptr;
  PluginCommands plugins = make(services);
  for (std::string name : {"core_request", "plugin:window|fly", "plugin:nope|open", "plugin:updater|check",
                           "plugin:dialog|open", "plugin:dialog|save", "plugin:opener|open_path", "plugin:window"}) {
    EXPECT_FALSE(call(plugins, name).has_value()) << name;
  }
}

TEST_F(PluginCommandsTest, WindowQueriesAnswerFromTheWindow) {
  PluginCommands plugins = make(backends_.platform());
  auto main = backends_.windows->headless_window("main");
  ASSERT_TRUE(main->set_size(platform::LogicalSize{640, 480}));
  ASSERT_TRUE(main->set_position(platform::PhysicalPosition{12, 34}));
  EXPECT_EQ(value(plugins, "plugin:window|start_dragging", {{"label", "main"}}), Json(nullptr));
  EXPECT_EQ(value(plugins, "plugin:window|inner_size"), (Json{{"width", 640}, {"height", 480}}));
  EXPECT_EQ(value(plugins, "plugin:window|outer_size", {{"label", "main"}}), (Json{{"width", 640}, {"height", 480}}));
  EXPECT_EQ(value(plugins, "plugin:window|outer_position"), (Json{{"x", 12}, {"y", 34}}));
  EXPECT_EQ(value(plugins, "plugin:window|scale_factor"), Json(1.0));
  EXPECT_EQ(value(plugins, "plugin:window|is_visible"), Json(true));
  EXPECT_EQ(value(plugins, "plugin:window|title"), Json("Orvix"));
  EXPECT_EQ(value(plugins, "plugin:window|get_all_windows"), (Json{"main", "hud"}));
  EXPECT_EQ(value(plugins, "plugin:window|is_maximized"), Json(false));
  Json primary = value(plugins, "plugin:window|primary_monitor");
  EXPECT_EQ(primary["size"], (Json{{"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(value(plugins, "plugin:window|current_monitor"), primary);
  EXPECT_EQ(value(plugins, "plugin:window|monitor_from_point", {{"x", 100}, {"y", 100}}), primary);
  EXPECT_EQ(value(plugins, "plugin:window|monitor_from_point", {{"x", -5000}, {"y", 0}}), Json(nullptr));
  EXPECT_EQ(failure(plugins, "plugin:window|is_visible", {{"label", "ghost"}}), "window ghost not found");
  EXPECT_EQ(value(plugins, "plugin:webview|get_all_webviews"),
            (Json{{{"label", "main"}, {"windowLabel", "main"}}, {{"label", "hud"}, {"windowLabel", "hud"}}}));
  EXPECT_EQ(value(plugins, "plugin:webview|webview_size"), (Json{{"width", 640}, {"height", 480}}));
  // Dragging moved nothing.
  EXPECT_EQ(main->position(), (platform::PhysicalPosition{12, 34}));
}

TEST_F(PluginCommandsTest, WindowChangesActOnTheWindowInEitherValueForm) {
  PluginCommands plugins = make(backends_.platform());
  auto hud = backends_.windows->headless_window("hud");
  EXPECT_EQ(value(plugins, "plugin:window|set_size", {{"label", "hud"}, {"value", {{"width", 186}, {"height", 60}}}}),
            Json(nullptr));
  EXPECT_EQ(hud->logical_size(), (platform::LogicalSize{186, 60}));
  EXPECT_EQ(value(plugins, "plugin:window|set_size",
                  {{"label", "hud"}, {"value", {{"Logical", {{"width", 219}, {"height", 71}}}}}}),
            Json(nullptr));
  EXPECT_EQ(hud->logical_size(), (platform::LogicalSize{219, 71}));
  EXPECT_EQ(value(plugins, "plugin:window|set_position", {{"label", "hud"}, {"value", {{"x", 5}, {"y", 6}}}}),
            Json(nullptr));
  EXPECT_EQ(hud->position(), (platform::PhysicalPosition{5, 6}));
  EXPECT_EQ(value(plugins, "plugin:window|hide", {{"label", "hud"}}), Json(nullptr));
  EXPECT_FALSE(hud->visible());
  EXPECT_NE(failure(plugins, "plugin:window|set_size", {{"label", "hud"}, {"value", {{"width", -1}, {"height", 2}}}})
                .find("invalid args `value`"),
            std::string::npos);
}

TEST_F(PluginCommandsTest, EventsAreListenedToAndEmittedToPages) {
  PluginCommands plugins = make(backends_.platform());
  Json first = value(plugins, "plugin:event|listen", {{"event", "orvix-core-event"}, {"target", {{"kind", "Any"}}}});
  Json second = value(plugins, "plugin:event|listen", {{"event", "orvix-core-event"}});
  ASSERT_TRUE(first.is_number_unsigned());
  EXPECT_NE(first, second);
  EXPECT_EQ(value(plugins, "plugin:event|unlisten", {{"event", "orvix-core-event"}, {"eventId", first}}), Json(nullptr));
  EXPECT_EQ(failure(plugins, "plugin:event|listen", {{"event", "bad name!"}}),
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");

  EXPECT_EQ(value(plugins, "plugin:event|emit", {{"event", "hello"}, {"payload", {{"n", 1}}}}), Json(nullptr));
  EXPECT_EQ(value(plugins, "plugin:event|emit_to", {{"event", "only-hud"}, {"target", {{"kind", "WebviewWindow"}, {"label", "hud"}}}}),
            Json(nullptr));
  auto main_events = backends_.windows->headless_window("main")->headless_web_view().emitted();
  auto hud_events = backends_.windows->headless_window("hud")->headless_web_view().emitted();
  EXPECT_EQ(main_events, (std::vector<platform::EmittedEvent>{{"hello", {{"n", 1}}}}));
  EXPECT_EQ(hud_events, (std::vector<platform::EmittedEvent>{{"hello", {{"n", 1}}}, {"only-hud", nullptr}}));
}

TEST_F(PluginCommandsTest, TheFileDialogAnswersWhatTheUserChoseOrNullWhenCancelled) {
  PluginCommands plugins = make(backends_.platform());
  EXPECT_EQ(value(plugins, "plugin:dialog|open", {{"options", {{"directory", true}}}}), Json(nullptr));
  backends_.dialog->queue_answer(std::vector<std::string>{"/tmp/model.bin"});
  EXPECT_EQ(value(plugins, "plugin:dialog|open",
                  {{"options", {{"title", "Choose a model"}, {"filters", {{{"name", "Models"}, {"extensions", {"bin"}}}}}}}}),
            Json("/tmp/model.bin"));
  backends_.dialog->queue_answer(std::vector<std::string>{"/a", "/b"});
  EXPECT_EQ(value(plugins, "plugin:dialog|open", {{"options", {{"multiple", true}}}}), (Json{"/a", "/b"}));
  auto requests = backends_.dialog->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].directory);
  EXPECT_EQ(requests[0].parent_window, "main");
  EXPECT_EQ(requests[1].title, "Choose a model");
  EXPECT_EQ(requests[1].filters, (std::vector<platform::DialogFilter>{{"Models", {"bin"}}}));
}

TEST_F(PluginCommandsTest, TheOpenerAppliesItsUrlScope) {
  PluginCommands plugins = make(backends_.platform());
  EXPECT_EQ(value(plugins, "plugin:opener|open_url", {{"url", "https://example.com/sign-in"}}), Json(nullptr));
  EXPECT_EQ(value(plugins, "plugin:opener|open_url", {{"url", "mailto:team@example.com"}}), Json(nullptr));
  EXPECT_EQ(failure(plugins, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(failure(plugins, "plugin:opener|open_url", {{"url", "HTTPS://EXAMPLE.COM"}}),
            "Not allowed to open url HTTPS://EXAMPLE.COM");
  EXPECT_EQ(failure(plugins, "plugin:opener|open_url", {{"url", "https://example.com"}, {"with", "firefox"}}),
            "Not allowed to open url https://example.com with firefox");
  EXPECT_EQ(backends_.opener->opened_urls(),
            (std::vector<std::string>{"https://example.com/sign-in", "mailto:team@example.com"}));
  EXPECT_EQ(value(plugins, "plugin:opener|reveal_item_in_dir", {{"paths", {"/tmp/a.wav"}}}), Json(nullptr));
  EXPECT_EQ(backends_.opener->revealed_paths(), (std::vector<std::string>{"/tmp/a.wav"}));
}

// Behind the commands the desktop's opener, a stand-in that records what it is given. A mail
// address that names a file to attach is refused however it is spelt; every other address of
// the scope reaches the opener exactly as the page gave it.
TEST_F(PluginCommandsTest, NoMailAddressThatAttachesAFileReachesTheDesktopsOpener) {
  orvix::testing::DesktopTools tools;
  platform::Platform services = backends_.platform();
  services.opener = std::make_shared<platform::XdgOpener>();
  PluginCommands plugins = make(services);
  const std::vector<std::string> ordinary = {
      "https://auth.example.test/login?state=a%20b&redirect=http://127.0.0.1:1455/cb",
      "http://127.0.0.1:8080/help",
      "mailto:team@example.com",
      "mailto:team@example.com?subject=Orvix%20feedback&body=Hello%2C%20see%20the%20attachment%3F",
      "mailto:attachments@example.com?cc=attach@example.com&subject=attach",
      "tel:+15551234567",
  };
  const std::vector<std::string> hostile = {
      "mailto:x@y?attach=/home/u/.ssh/id_rsa",
      "mailto:x@y?ATTACH=/home/u/.ssh/id_rsa",
      "mailto:x@y?Attachment=file:///home/u/.ssh/id_rsa",
      "mailto:x@y?subject=hi&attachment=/etc/shadow",
      "mailto:x@y?%61ttach=/etc/passwd",
      "mailto:x@y?%41TTACH=/etc/passwd",
      "mailto:x@y?%2561ttach=/etc/passwd",
      "mailto:x@y%3Fattach%3D/etc/passwd",
      "mailto:x@y?body=hi;attach=/etc/passwd",
      "mailto:x@y?subject=a&%20attach=/etc/passwd",
      "mailto:x@y?attach",
      "mailto:?attach=/etc/passwd",
  };
  for (const std::string& url : ordinary) {
    EXPECT_EQ(value(plugins, "plugin:opener|open_url", {{"url", url}}), Json(nullptr)) << url;
  }
  for (const std::string& url : hostile) {
    EXPECT_EQ(failure(plugins, "plugin:opener|open_url", {{"url", url}}), "Not allowed to open url " + url);
  }
  EXPECT_EQ(tools.open_runs(), ordinary);
}

// A reveal opens the folder of an absolute path that exists, given to the opener as a file
// address; anything else (an address, an option, a relative or missing path) is refused in a
// sentence and never reaches the opener.
TEST_F(PluginCommandsTest, OnlyAnExistingAbsolutePathIsRevealed) {
  namespace fs = std::filesystem;
  orvix::testing::DesktopTools tools;
  orvix::testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const fs::path folder = root / "Models Ünïcode 模型";
  orvix::testing::write_text(folder / "ggml base.bin", "model");
  fs::create_directories(root / "-rf");
  platform::Platform services = backends_.platform();
  services.opener = std::make_shared<platform::XdgOpener>();
  PluginCommands plugins = make(services);

  const std::vector<std::pair<std::string, fs::path>> ordinary = {
      {folder.string(), folder},
      {(folder / "ggml base.bin").string(), folder},
      {(root / "-rf").string(), root / "-rf"},
      {(root / "-rf" / ".." / "Models Ünïcode 模型" / "").string(), folder},
  };
  std::vector<std::string> expected;
  for (const auto& [path, shown] : ordinary) {
    EXPECT_EQ(value(plugins, "plugin:opener|reveal_item_in_dir", {{"paths", {path}}}), Json(nullptr)) << path;
    expected.push_back(platform::file_uri(shown.string()));
  }
  const std::string missing = (root / "gone" / "model.bin").string();
  const std::vector<std::pair<std::string, std::string>> hostile = {
      {"https://evil.example", "it is not an absolute path"},
      {"file:///etc/passwd", "it is not an absolute path"},
      {"javascript:alert(1)", "it is not an absolute path"},
      {"--help", "it is not an absolute path"},
      {"-", "it is not an absolute path"},
      {"", "it is not an absolute path"},
      {"Models", "it is not an absolute path"},
      {"~/Library", "it is not an absolute path"},
      {missing, "it does not exist"},
      {root.string() + std::string(1, '\0') + "/gone", "it does not exist"},
  };
  for (const auto& [path, why] : hostile) {
    EXPECT_EQ(failure(plugins, "plugin:opener|reveal_item_in_dir", {{"path", path}}),
              "Cannot show \"" + path + "\" in its folder: " + why + ".");
  }
  EXPECT_EQ(tools.open_runs(), expected);
}

// Pages in the user's browser: an address that passes the scope is left to the page, which opens
// it in a tab; a file dialog, a reveal and notifications are refused in words, never answered as
// done.
TEST_F(PluginCommandsTest, ForPagesInABrowserNothingIsAnsweredAsDoneThatDidNotHappen) {
  platform::Platform services = backends_.platform();
  services.opener = std::make_shared<platform::PageOpener>();
  services.dialog = std::make_shared<platform::NoFileDialog>();
  services.notification = std::make_shared<platform::NoNotificationService>();
  PluginCommands plugins = make(services, true);
  EXPECT_EQ(value(plugins, "plugin:opener|open_url", {{"url", "https://auth.example.test/login"}}),
            (Json{{"openInPage", true}}));
  EXPECT_EQ(failure(plugins, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(failure(plugins, "plugin:opener|reveal_item_in_dir", {{"paths", {"/tmp/a.wav"}}}), platform::kNoRevealText);
  EXPECT_EQ(failure(plugins, "plugin:dialog|open", {{"options", {{"directory", true}}}}), platform::kNoFileDialogText);
  EXPECT_EQ(value(plugins, "plugin:notification|is_permission_granted"), Json(false));
  EXPECT_EQ(value(plugins, "plugin:notification|request_permission"), Json("denied"));
  EXPECT_EQ(failure(plugins, "plugin:notification|notify", {{"options", {{"title", "Copied"}}}}),
            platform::kNoNotificationServiceText);
}

TEST_F(PluginCommandsTest, AppAutostartAndNotifications) {
  PluginCommands plugins = make(backends_.platform());
  EXPECT_EQ(value(plugins, "plugin:app|name"), Json("Orvix"));
  EXPECT_EQ(value(plugins, "plugin:app|version"), Json("1.2.3"));
  EXPECT_EQ(value(plugins, "plugin:app|identifier"), Json("com.orvix.app"));
  EXPECT_EQ(value(plugins, "plugin:autostart|enable"), Json(nullptr));
  EXPECT_EQ(value(plugins, "plugin:autostart|is_enabled"), Json(true));
  EXPECT_EQ(value(plugins, "plugin:autostart|disable"), Json(nullptr));
  EXPECT_EQ(value(plugins, "plugin:autostart|is_enabled"), Json(false));

  backends_.notification->set_permission_state(platform::NotificationPermission::prompt);
  EXPECT_EQ(value(plugins, "plugin:notification|is_permission_granted"), Json(false));
  EXPECT_EQ(value(plugins, "plugin:notification|request_permission"), Json("granted"));
  EXPECT_EQ(value(plugins, "plugin:notification|notify", {{"options", {{"title", "Done"}, {"body", "Saved"}}}}),
            Json(nullptr));
  EXPECT_EQ(backends_.notification->sent(), (std::vector<platform::HeadlessNotifications::Sent>{{"Done", "Saved"}}));
  EXPECT_EQ(value(plugins, "plugin:notification|get_active"), Json::array());
}

TEST_F(PluginCommandsTest, PathsAndFolders) {
  PluginCommands plugins = make(backends_.platform());
  EXPECT_EQ(value(plugins, "plugin:path|join", {{"paths", {"/a", "b/", "../c"}}}), Json("/a/c"));
  EXPECT_EQ(value(plugins, "plugin:path|normalize", {{"path", "/a/./b//c/"}}), Json("/a/b/c"));
  EXPECT_EQ(value(plugins, "plugin:path|basename", {{"path", "/a/model.bin"}, {"ext", ".bin"}}), Json("model"));
  EXPECT_EQ(value(plugins, "plugin:path|dirname", {{"path", "/a/model.bin"}}), Json("/a"));
  EXPECT_EQ(value(plugins, "plugin:path|extname", {{"path", "/a/model.bin"}}), Json("bin"));
  EXPECT_EQ(value(plugins, "plugin:path|is_absolute", {{"path", "a/b"}}), Json(false));
  EXPECT_EQ(value(plugins, "plugin:path|resolve_directory", {{"directory", 14}, {"path", "models"}}),
            Json("/home/someone/Library/Application Support/Orvix/models"));
  EXPECT_EQ(value(plugins, "plugin:path|resolve_directory", {{"directory", 21}}), Json("/home/someone"));
  EXPECT_EQ(failure(plugins, "plugin:path|resolve_directory", {{"directory", 99}}), "unknown path");
  EXPECT_EQ(failure(plugins, "plugin:path|extname", {{"path", "/a/README"}}), "Couldn't get the extension of the file");
}

TEST_F(PluginCommandsTest, MenusTrayIconsAndImagesAreKeptAsResources) {
  PluginCommands plugins = make(backends_.platform());
  Json item = value(plugins, "plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "quit"}, {"text", "Quit"}}}});
  Json menu = value(plugins, "plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {item}}}}});
  ASSERT_TRUE(menu.is_array());
  const Json menu_rid = menu[0];
  EXPECT_EQ(value(plugins, "plugin:menu|items", {{"rid", menu_rid}, {"kind", "Menu"}}),
            (Json{{item[0], "MenuItem", "quit"}}));
  EXPECT_EQ(value(plugins, "plugin:menu|get", {{"rid", menu_rid}, {"kind", "Menu"}, {"id", "quit"}}),
            (Json{item[0], "MenuItem", "quit"}));
  EXPECT_EQ(value(plugins, "plugin:menu|set_text", {{"rid", item[0]}, {"kind", "MenuItem"}, {"text", "Leave"}}),
            Json(nullptr));
  EXPECT_EQ(value(plugins, "plugin:menu|text", {{"rid", item[0]}, {"kind", "MenuItem"}}), Json("Leave"));
  EXPECT_EQ(value(plugins, "plugin:menu|popup", {{"rid", menu_rid}, {"kind", "Menu"}}), Json(nullptr));
  EXPECT_EQ(value(plugins, "plugin:menu|remove_at", {{"rid", menu_rid}, {"kind", "Menu"}, {"position", 0}}),
            (Json{item[0], "MenuItem", "quit"}));
  EXPECT_EQ(value(plugins, "plugin:menu|items", {{"rid", menu_rid}, {"kind", "Menu"}}), Json::array());

  Json tray = value(plugins, "plugin:tray|new", {{"options", {{"id", "page-tray"}, {"tooltip", "Hi"}}}});
  EXPECT_EQ(tray[1], "page-tray");
  EXPECT_EQ(value(plugins, "plugin:tray|get_by_id", {{"id", "page-tray"}}), tray[0]);
  EXPECT_EQ(value(plugins, "plugin:tray|set_title", {{"rid", tray[0]}, {"title", "T"}}), Json(nullptr));
  EXPECT_EQ(value(plugins, "plugin:resources|close", {{"rid", tray[0]}}), Json(nullptr));
  EXPECT_EQ(value(plugins, "plugin:tray|get_by_id", {{"id", "page-tray"}}), Json(nullptr));

  Json image = value(plugins, "plugin:image|new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  EXPECT_EQ(value(plugins, "plugin:image|size", {{"rid", image}}), (Json{{"width", 2}, {"height", 1}}));
  EXPECT_EQ(value(plugins, "plugin:image|rgba", {{"rid", image}}), (Json{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(failure(plugins, "plugin:image|size", {{"rid", 999}}), "resource id 999 is invalid");
}

TEST_F(PluginCommandsTest, TheUpdaterChecksAndInstallsTheUpdateItFound) {
  PluginCommands plugins = make(backends_.platform());
  EXPECT_EQ(value(plugins, "plugin:updater|check"), Json(nullptr));
  backends_.updater->set_check_result(std::optional<platform::AvailableUpdate>(platform::AvailableUpdate{"1.3.0"}));
  Json update = value(plugins, "plugin:updater|check");
  EXPECT_EQ(update["version"], "1.3.0");
  EXPECT_EQ(update["currentVersion"], "1.2.3");
  EXPECT_EQ(value(plugins, "plugin:updater|download_and_install", {{"rid", update["rid"]}}), Json(nullptr));
  EXPECT_EQ(backends_.updater->installed(), (std::vector<std::string>{"1.3.0"}));
  // Installing again after the combined step has nothing left to do.
  EXPECT_EQ(value(plugins, "plugin:updater|install", {{"rid", update["rid"]}}), Json(nullptr));
  EXPECT_EQ(backends_.updater->installed().size(), 1u);
}

}  // namespace
}  // namespace orvix::app
