// The headless backends stand in for the desktop where there is none, for the whole life of the
// process: what they record stays within a small limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/headless/headless_platform.h"
#include "platform/headless/record_ring.h"

namespace orvix::platform {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMany = 10 * kDefaultRecordLimit;

TEST(RecordRing, KeepsTheNewestEntriesUpToItsLimit) {
  RecordRing<int> ring(3);
  for (int i = 1; i <= 5; ++i) ring.push(i);
  EXPECT_EQ(ring.items(), (std::vector<int>{3, 4, 5}));
  ring.set_limit(2);
  EXPECT_EQ(ring.items(), (std::vector<int>{4, 5}));
  ring.set_limit(0);
  ring.push(6);
  EXPECT_TRUE(ring.empty());
  ring.set_limit(4);
  ring.push(7);
  EXPECT_EQ(ring.items(), std::vector<int>{7});
  EXPECT_EQ(RecordRing<int>().limit(), kDefaultRecordLimit);
}

TEST(HeadlessRecords, WindowsKeepACappedRecordOfEventsScriptsAndCalls) {
  HeadlessWindowHost host;
  WindowDefinition definition;
  definition.label = "main";
  ASSERT_TRUE(host.create_window(definition).has_value());
  auto main = host.headless_window("main");
  for (size_t i = 0; i < kMany; ++i) {
    ASSERT_TRUE(host.emit_all("orvix-core-event", base::Json{{"n", i}}).has_value());
    ASSERT_TRUE(main->web_view().eval("tick(" + std::to_string(i) + ")").has_value());
    ASSERT_TRUE(main->show().has_value());
  }
  const auto emitted = main->headless_web_view().emitted();
  ASSERT_EQ(emitted.size(), kDefaultRecordLimit);
  EXPECT_EQ(emitted.back().payload["n"], kMany - 1);
  EXPECT_EQ(emitted.front().payload["n"], kMany - kDefaultRecordLimit);
  const auto scripts = main->headless_web_view().evaluated_scripts();
  ASSERT_EQ(scripts.size(), kDefaultRecordLimit);
  EXPECT_EQ(scripts.back(), "tick(" + std::to_string(kMany - 1) + ")");
  EXPECT_EQ(main->calls().size(), kDefaultRecordLimit);

  // A limit set on the host reaches open windows and those made later; 0 keeps nothing.
  host.set_record_limit(0);
  EXPECT_TRUE(main->headless_web_view().emitted().empty());
  definition.label = "hud";
  ASSERT_TRUE(host.create_window(definition).has_value());
  ASSERT_TRUE(host.emit_all("orvix-core-event", base::Json::object()).has_value());
  EXPECT_TRUE(host.headless_window("hud")->headless_web_view().emitted().empty());
  EXPECT_TRUE(main->headless_web_view().emitted().empty());

  // The sink still gets everything: a page served elsewhere sees every event.
  size_t forwarded = 0;
  main->headless_web_view().set_sink(WebViewSink{nullptr, [&](const std::string&, const base::Json&) { ++forwarded; }});
  ASSERT_TRUE(host.emit_all("orvix-core-event", base::Json::object()).has_value());
  EXPECT_EQ(forwarded, 1u);
}

TEST(HeadlessRecords, TypedTextAndPasteboardWritesAreCapped) {
  HeadlessKeyTap tap;
  HeadlessPasteboard pasteboard;
  HeadlessWorkspace workspace;
  for (size_t i = 0; i < kMany; ++i) {
    ASSERT_TRUE(tap.post_unicode(u"transcript", std::nullopt).has_value());
    ASSERT_TRUE(pasteboard.write_text("transcript " + std::to_string(i)).has_value());
    (void)workspace.activate(7);
    ASSERT_TRUE(workspace.open_url("https://example.com").has_value());
  }
  EXPECT_EQ(tap.inputs().size(), kDefaultRecordLimit);
  const auto writes = pasteboard.writes();
  ASSERT_EQ(writes.size(), kDefaultRecordLimit);
  EXPECT_EQ(writes.back(), "transcript " + std::to_string(kMany - 1));
  // The pasteboard's own text is not a record: it stays.
  EXPECT_EQ(pasteboard.text(), "transcript " + std::to_string(kMany - 1));
  EXPECT_EQ(workspace.activation_requests().size(), kDefaultRecordLimit);
  EXPECT_EQ(workspace.opened_urls().size(), kDefaultRecordLimit);

  tap.set_record_limit(2);
  EXPECT_EQ(tap.inputs().size(), 2u);
  pasteboard.set_record_limit(0);
  EXPECT_TRUE(pasteboard.writes().empty());
  workspace.set_record_limit(1);
  EXPECT_EQ(workspace.activation_requests(), std::vector<int32_t>{7});
}

TEST(HeadlessRecords, TheKeyTapRecordsTypingChordsAndPausesInOrder) {
  HeadlessKeyTap tap;
  ASSERT_TRUE(tap.post_unicode(u"ab", 42).has_value());
  tap.pause(6ms);
  ASSERT_TRUE(tap.post_unicode(u"c", std::nullopt).has_value());
  ASSERT_TRUE(tap.post_key_chord(tap.paste_chord()).has_value());
  EXPECT_EQ(tap.input_lines(),
            (std::vector<std::string>{R"(type "ab" to 42)", "pause 6ms", R"(type "c")", "chord meta+KeyV"}));
  EXPECT_EQ(tap.pauses(), std::vector<std::chrono::milliseconds>{6ms});
  EXPECT_EQ(tap.typed_text(), "abc");
  EXPECT_EQ(tap.paste_chord(), (KeyChord{false, false, false, true, "KeyV"}));

  // The next posts fail as scripted, then posting works again.
  tap.clear_record();
  tap.fail_next_posts(2, kKeyUpEventFailed);
  EXPECT_EQ(tap.post_unicode(u"x", std::nullopt), std::unexpected(std::string("Failed to create key up event")));
  EXPECT_EQ(tap.post_key_chord(tap.paste_chord()), std::unexpected(std::string("Failed to create key up event")));
  EXPECT_TRUE(tap.post_unicode(u"y", std::nullopt).has_value());
  EXPECT_EQ(tap.input_lines(), std::vector<std::string>{R"(type "y")"});
}

TEST(HeadlessWindowList, ScriptedWindowsScreensAndPointer) {
  HeadlessWindowList list;
  EXPECT_EQ(list.on_screen_windows(), std::vector<ListedWindow>{});
  EXPECT_EQ(list.screen_frames(), (std::vector<DesktopRect>{{0, 0, 1920, 1080}}));
  EXPECT_EQ(list.mouse_location(), std::nullopt);

  const std::vector<ListedWindow> windows = {ListedWindow{7, 0, 10, 20, 300, 200}};
  list.set_windows(windows);
  list.set_screens(std::nullopt);
  list.set_mouse_location(DesktopPoint{5, 6});
  EXPECT_EQ(list.on_screen_windows(), windows);
  EXPECT_EQ(list.screen_frames(), std::nullopt);
  EXPECT_EQ(list.mouse_location(), (DesktopPoint{5, 6}));
  EXPECT_EQ(list.queries(), 6);

  HeadlessBackends backends = make_headless_backends();
  EXPECT_EQ(backends.platform().window_list.get(), backends.window_list.get());
}

}  // namespace
}  // namespace orvix::platform
