#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "platform/headless/headless_windows.h"

namespace orvix::platform {
namespace {

using namespace std::chrono_literals;

WindowDefinition main_definition() {
  WindowDefinition definition;
  definition.label = "main";
  definition.title = "Orvix";
  definition.url = "index.html";
  definition.inner_size = LogicalSize{900, 760};
  definition.visible = false;
  definition.transparent = true;
  definition.background_color = Rgba{0, 0, 0, 0};
  return definition;
}

WindowDefinition hud_definition() {
  WindowDefinition definition;
  definition.label = "hud";
  definition.title = "Orvix HUD";
  definition.url = "index.html";
  definition.inner_size = LogicalSize{220, 74};
  definition.create_at_start = false;
  definition.visible = false;
  definition.document_start_scripts = {"document.documentElement.dataset.window = 'hud';"};
  return definition;
}

TEST(HeadlessWindowHostTest, CreatesWindowsByLabelFromTheirDefinitions) {
  HeadlessWindowHost host;
  EXPECT_EQ(host.window("main"), nullptr);

  auto created = host.create_window(main_definition());
  ASSERT_TRUE(created.has_value()) << created.error();
  auto main_window = host.window("main");
  ASSERT_NE(main_window, nullptr);
  EXPECT_EQ(main_window.get(), created->get());
  EXPECT_EQ(main_window->label(), "main");
  EXPECT_EQ(main_window->web_view().label(), "main");
  EXPECT_EQ(main_window->is_visible(), false);
  EXPECT_EQ(main_window->inner_size(), (PhysicalSize{900, 760}));

  auto again = host.create_window(main_definition());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(host.windows().size(), 1u);

  ASSERT_TRUE(host.create_window(hud_definition()).has_value());
  auto hud = host.headless_window("hud");
  EXPECT_EQ(hud->headless_web_view().document_start_scripts(),
            hud_definition().document_start_scripts);
  EXPECT_EQ(host.windows().size(), 2u);
}

TEST(HeadlessWindowHostTest, WindowCallsChangeTheRecordAndAreLoggedInOrder) {
  HeadlessWindowHost host;
  ASSERT_TRUE(host.create_window(main_definition()).has_value());
  auto main_window = host.headless_window("main");
  main_window->set_minimized(true);

  EXPECT_TRUE(main_window->unminimize().has_value());
  EXPECT_TRUE(main_window->show().has_value());
  EXPECT_TRUE(main_window->set_focus().has_value());
  EXPECT_TRUE(main_window->set_position(PhysicalPosition{10, 20}).has_value());
  EXPECT_TRUE(main_window->set_background_color(Rgba{0, 0, 0, 0}).has_value());
  EXPECT_TRUE(main_window->set_effects(WindowEffects{{"underWindowBackground"},
                                              "followsWindowActiveState", 12.0})
                  .has_value());

  EXPECT_FALSE(main_window->minimized());
  EXPECT_EQ(main_window->is_visible(), true);
  EXPECT_TRUE(main_window->focused());
  EXPECT_EQ(main_window->outer_position(), (PhysicalPosition{10, 20}));
  EXPECT_EQ(main_window->effects()->radius, 12.0);
  EXPECT_EQ(main_window->calls(),
            (std::vector<std::string>{"unminimize", "show", "set_focus", "set_position 10,20",
                                      "set_background_color 0,0,0,0", "set_effects"}));

  EXPECT_TRUE(main_window->hide().has_value());
  EXPECT_EQ(main_window->is_visible(), false);
}

TEST(HeadlessWindowHostTest, AFailingWindowReportsErrorsAndKeepsItsState) {
  HeadlessWindowHost host;
  ASSERT_TRUE(host.create_window(main_definition()).has_value());
  auto main_window = host.headless_window("main");
  main_window->set_failure("window gone");
  auto shown = main_window->show();
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(), "window gone");
  EXPECT_FALSE(main_window->is_visible().has_value());
  EXPECT_FALSE(main_window->scale_factor().has_value());
  main_window->set_failure(std::nullopt);
  EXPECT_EQ(main_window->is_visible(), false);
}

TEST(HeadlessWindowHostTest, ResizesReachTheWindowEventHookInPhysicalPixels) {
  HeadlessWindowHost host;
  ASSERT_TRUE(host.create_window(hud_definition()).has_value());
  auto hud = host.headless_window("hud");
  hud->set_scale_factor(2.0);

  std::vector<PhysicalSize> resized;
  host.set_window_event_handler([&](Window& window, WindowEvent& event) {
    EXPECT_EQ(window.label(), "hud");
    if (event.kind == WindowEvent::Kind::resized) resized.push_back(event.size);
  });

  ASSERT_TRUE(host.resize_by_user("hud", PhysicalSize{744, 200}));
  EXPECT_EQ(hud->logical_size(), (LogicalSize{372, 100}));
  // The hook's own resize is reported as well, as a real window does.
  ASSERT_TRUE(hud->set_size(LogicalSize{372, 120}).has_value());
  // The same size again changes nothing and reports nothing.
  ASSERT_TRUE(hud->set_size(LogicalSize{372, 120}).has_value());

  EXPECT_EQ(resized, (std::vector<PhysicalSize>{{744, 200}, {744, 240}}));
  EXPECT_EQ(hud->inner_size(), (PhysicalSize{744, 240}));
}

TEST(HeadlessWindowHostTest, ACloseThatTheHookPreventsKeepsTheWindow) {
  HeadlessWindowHost host;
  ASSERT_TRUE(host.create_window(main_definition()).has_value());
  ASSERT_TRUE(host.window("main")->show().has_value());
  host.set_window_event_handler([](Window& window, WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::close_requested) {
      event.prevent_close();
      (void)window.hide();
    }
  });
  EXPECT_FALSE(host.request_close("main"));
  ASSERT_NE(host.window("main"), nullptr);
  EXPECT_EQ(host.window("main")->is_visible(), false);
}

TEST(HeadlessWindowHostTest, ACloseThatNobodyPreventsDestroysTheWindow) {
  HeadlessWindowHost host;
  ASSERT_TRUE(host.create_window(main_definition()).has_value());
  std::vector<WindowEvent::Kind> kinds;
  host.set_window_event_handler(
      [&](Window&, WindowEvent& event) { kinds.push_back(event.kind); });
  EXPECT_TRUE(host.request_close("main"));
  EXPECT_EQ(host.window("main"), nullptr);
  EXPECT_EQ(kinds, (std::vector<WindowEvent::Kind>{WindowEvent::Kind::close_requested,
                                                  WindowEvent::Kind::destroyed}));
  EXPECT_FALSE(host.request_close("main"));
}

TEST(HeadlessWindowHostTest, EmitAllReachesEveryWebViewAndItsSink) {
  HeadlessWindowHost host;
  std::vector<std::string> forwarded;
  host.set_window_created_observer([&](HeadlessWindow& window) {
    std::string label = window.label();
    window.headless_web_view().set_sink(WebViewSink{
        nullptr, [&forwarded, label](const std::string& event, const base::Json& payload) {
          forwarded.push_back(label + ":" + event + ":" + payload.dump());
        }});
  });
  ASSERT_TRUE(host.create_window(main_definition()).has_value());
  ASSERT_TRUE(host.create_window(hud_definition()).has_value());

  base::Json payload = {{"state", "idle"}, {"type", "state"}};
  ASSERT_TRUE(host.emit_all("orvix-core-event", payload).has_value());

  for (const char* label : {"main", "hud"}) {
    auto emitted = host.headless_window(label)->headless_web_view().emitted();
    ASSERT_EQ(emitted.size(), 1u) << label;
    EXPECT_EQ(emitted[0].event, "orvix-core-event");
    EXPECT_EQ(emitted[0].payload, payload);
  }
  EXPECT_EQ(forwarded,
            (std::vector<std::string>{
                R"(main:orvix-core-event:{"state":"idle","type":"state"})",
                R"(hud:orvix-core-event:{"state":"idle","type":"state"})"}));
}

TEST(HeadlessWindowHostTest, AFailingWebViewDoesNotStopTheOthersFromReceiving) {
  HeadlessWindowHost host;
  ASSERT_TRUE(host.create_window(main_definition()).has_value());
  ASSERT_TRUE(host.create_window(hud_definition()).has_value());
  host.headless_window("main")->headless_web_view().set_failure("page gone");
  auto sent = host.emit_all("orvix-core-event", base::Json::object());
  EXPECT_FALSE(sent.has_value());
  EXPECT_TRUE(host.headless_window("main")->headless_web_view().emitted().empty());
  EXPECT_EQ(host.headless_window("hud")->headless_web_view().emitted().size(), 1u);
}

TEST(HeadlessWindowHostTest, PageLoadsCallTheHookStartedThenFinished) {
  HeadlessWindowHost host;
  ASSERT_TRUE(host.create_window(main_definition()).has_value());
  std::vector<PageLoadEvent> events;
  host.set_page_load_handler([&](WebView& web_view, PageLoadEvent event) {
    events.push_back(event);
    if (event == PageLoadEvent::finished) {
      (void)web_view.eval("document.documentElement.dataset.runtime = 'desktop';");
    }
  });
  ASSERT_TRUE(host.load_page("main"));
  ASSERT_TRUE(host.load_page("main"));
  auto& web_view = host.headless_window("main")->headless_web_view();
  EXPECT_EQ(web_view.page_loads(), 2);
  EXPECT_EQ(events, (std::vector<PageLoadEvent>{PageLoadEvent::started, PageLoadEvent::finished,
                                                PageLoadEvent::started,
                                                PageLoadEvent::finished}));
  EXPECT_EQ(web_view.evaluated_scripts().size(), 2u);
  EXPECT_FALSE(host.load_page("missing"));
}

TEST(HeadlessWindowHostTest, ScriptMessagesReachTheNamedHandler) {
  HeadlessWindowHost host;
  ASSERT_TRUE(host.create_window(hud_definition()).has_value());
  auto& web_view = host.headless_window("hud")->headless_web_view();
  EXPECT_FALSE(web_view.post_script_message("orvixHud", base::Json::object()));

  std::vector<base::Json> bodies;
  web_view.add_script_message_handler("orvixHud",
                                      [&](const base::Json& body) { bodies.push_back(body); });
  EXPECT_TRUE(web_view.has_script_message_handler("orvixHud"));
  EXPECT_TRUE(web_view.post_script_message("orvixHud", base::Json{{"method", "ping"}}));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["method"], "ping");
}

TEST(HeadlessWindowHostTest, InvocationsGoToTheCommandHandlerOrAreRefused) {
  HeadlessWindowHost host;
  ASSERT_TRUE(host.create_window(main_definition()).has_value());
  host.set_command_handler([](Invocation& invocation) {
    if (invocation.command != "core_request") return false;
    invocation.respond(base::Json{{"echo", invocation.args["method"]},
                                  {"window", invocation.window_label}});
    return true;
  });

  auto handled = host.invoke("main", "core_request", base::Json{{"method", "ping"}});
  ASSERT_EQ(handled.wait_for(5s), std::future_status::ready);
  auto answer = handled.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["echo"], "ping");
  EXPECT_EQ((*answer)["window"], "main");

  auto refused = host.invoke("main", "other_command", base::Json::object()).get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Command other_command not found");
}

TEST(HeadlessWindowHostTest, MonitorsAreScriptable) {
  HeadlessWindowHost host;
  auto defaults = host.monitors();
  ASSERT_TRUE(defaults.has_value());
  ASSERT_EQ(defaults->size(), 1u);
  EXPECT_EQ(host.primary_monitor().value(), defaults->front());

  Monitor retina;
  retina.size = PhysicalSize{3024, 1964};
  retina.work_area = PhysicalRect{0, 50, 3024, 1890};
  retina.scale_factor = 2.0;
  host.set_monitors({retina});
  EXPECT_EQ(host.primary_monitor().value()->scale_factor, 2.0);

  host.set_monitors({});
  EXPECT_EQ(host.primary_monitor().value(), std::nullopt);
  host.set_monitor_failure("no displays");
  EXPECT_FALSE(host.monitors().has_value());
}

TEST(HeadlessWindowTest, ContentAspectRatioNeedsPositiveFiniteSides) {
  HeadlessWindowHost host;
  ASSERT_TRUE(host.create_window(hud_definition()).has_value());
  auto hud = host.headless_window("hud");
  EXPECT_FALSE(hud->set_content_aspect_ratio(186, 0));
  EXPECT_FALSE(hud->set_content_aspect_ratio(186, std::nan("")));
  EXPECT_EQ(hud->content_aspect_ratio(), std::nullopt);
  EXPECT_TRUE(hud->set_content_aspect_ratio(186, 60));
  EXPECT_EQ(hud->content_aspect_ratio(), (LogicalSize{186, 60}));
}

}  // namespace
}  // namespace orvix::platform
