#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless/headless_platform.h"

namespace orvix::platform {
namespace {

using namespace std::chrono_literals;

TEST(HeadlessPlatformTest, WiresEveryServiceAndSharesTheBackends) {
  HeadlessBackends backends = make_headless_backends();
  Platform platform = backends.platform();
  EXPECT_EQ(platform.shell.get(), backends.shell.get());
  EXPECT_EQ(platform.windows.get(), backends.windows.get());
  EXPECT_EQ(platform.audio_input.get(), backends.audio_input.get());
  EXPECT_EQ(platform.updater.get(), backends.updater.get());

  Platform plain = make_headless_platform();
  for (bool present :
       {plain.shell != nullptr, plain.windows != nullptr, plain.tray != nullptr,
        plain.dock != nullptr, plain.pasteboard != nullptr, plain.workspace != nullptr,
        plain.accessibility != nullptr, plain.key_tap != nullptr, plain.audio_input != nullptr,
        plain.permissions != nullptr, plain.login_items != nullptr,
        plain.system_info != nullptr, plain.dialog != nullptr, plain.notification != nullptr,
        plain.opener != nullptr, plain.updater != nullptr}) {
    EXPECT_TRUE(present);
  }
}

TEST(HeadlessDockTest, RecordsEveryCallAndTheLastPresence) {
  HeadlessDock dock;
  EXPECT_EQ(dock.policy(), std::nullopt);
  ASSERT_TRUE(dock.set_activation_policy(ActivationPolicy::accessory).has_value());
  ASSERT_TRUE(dock.set_dock_visible(false).has_value());
  ASSERT_TRUE(dock.activate().has_value());
  EXPECT_EQ(dock.policy(), ActivationPolicy::accessory);
  EXPECT_EQ(dock.dock_visible(), false);
  EXPECT_EQ(dock.activations(), 1);
  using Kind = HeadlessDock::Call::Kind;
  auto calls = dock.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, Kind::activation_policy);
  EXPECT_EQ(calls[1].kind, Kind::dock_visible);
  EXPECT_EQ(calls[2].kind, Kind::activate);

  dock.set_failure("no window server");
  EXPECT_FALSE(dock.set_activation_policy(ActivationPolicy::regular).has_value());
  EXPECT_EQ(dock.policy(), ActivationPolicy::accessory);
  EXPECT_EQ(dock.calls().size(), 4u);
}

TEST(HeadlessPasteboardTest, WritesAreReadBackAndRecorded) {
  HeadlessPasteboard pasteboard;
  EXPECT_EQ(pasteboard.read_text().value(), std::nullopt);
  ASSERT_TRUE(pasteboard.write_text("first").has_value());
  ASSERT_TRUE(pasteboard.write_text("second").has_value());
  EXPECT_EQ(pasteboard.read_text().value(), "second");
  EXPECT_EQ(pasteboard.writes(), (std::vector<std::string>{"first", "second"}));

  pasteboard.set_write_failure(PasteboardError{PasteboardError::Stage::open, "no display"});
  auto failed = pasteboard.write_text("third");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().stage, PasteboardError::Stage::open);
  EXPECT_EQ(failed.error().message, "no display");
  EXPECT_EQ(pasteboard.text(), "second");
}

TEST(HeadlessWorkspaceTest, FrontmostAndRunningAppsAndActivation) {
  HeadlessWorkspace workspace;
  EXPECT_EQ(workspace.frontmost_app(), std::nullopt);
  RunningApp editor{101, "com.example.editor", "Editor"};
  RunningApp terminal{202, std::nullopt, "Terminal"};
  workspace.set_frontmost_app(editor);
  workspace.set_running_apps({editor, terminal});

  EXPECT_EQ(workspace.frontmost_app(), editor);
  EXPECT_EQ(workspace.running_app(202), terminal);
  EXPECT_EQ(workspace.running_app(303), std::nullopt);

  EXPECT_TRUE(workspace.activate(202));
  EXPECT_EQ(workspace.frontmost_app(), terminal);
  EXPECT_FALSE(workspace.activate(303));
  workspace.set_refuse_activation(true);
  EXPECT_FALSE(workspace.activate(101));
  EXPECT_EQ(workspace.frontmost_app(), terminal);
  EXPECT_EQ(workspace.activation_requests(), (std::vector<int32_t>{202, 303, 101}));
}

TEST(HeadlessWorkspaceTest, RecordsOpenedRevealedAndTrashedItems) {
  HeadlessWorkspace workspace;
  ASSERT_TRUE(workspace.open_url("https://example.com").has_value());
  ASSERT_TRUE(workspace.reveal("/tmp/models").has_value());
  ASSERT_TRUE(workspace.move_to_trash("/tmp/models/old.bin").has_value());
  workspace.set_failure("no file manager");
  EXPECT_FALSE(workspace.reveal("/tmp/other").has_value());
  EXPECT_EQ(workspace.opened_urls(), (std::vector<std::string>{"https://example.com"}));
  EXPECT_EQ(workspace.revealed_paths(), (std::vector<std::string>{"/tmp/models"}));
  EXPECT_EQ(workspace.trashed_paths(), (std::vector<std::string>{"/tmp/models/old.bin"}));
}

TEST(HeadlessPermissionsTest, EverythingStartsAuthorized) {
  HeadlessPermissions permissions;
  for (auto permission :
       {Permission::microphone, Permission::accessibility, Permission::input_monitoring}) {
    EXPECT_EQ(permissions.status(permission), PermissionStatus::authorized);
  }
}

TEST(HeadlessPermissionsTest, TheMicrophonePromptIsAnsweredAsScripted) {
  struct Case {
    HeadlessPermissions::PromptAnswer answer;
    bool granted;
    PermissionStatus after;
  };
  for (const Case& c : {Case{HeadlessPermissions::PromptAnswer::grant, true,
                             PermissionStatus::authorized},
                        Case{HeadlessPermissions::PromptAnswer::deny, false,
                             PermissionStatus::denied}}) {
    HeadlessPermissions permissions;
    permissions.set_status(Permission::microphone, PermissionStatus::not_determined);
    permissions.set_microphone_prompt_answer(c.answer);
    std::optional<bool> granted;
    permissions.request(Permission::microphone, [&](bool answer) { granted = answer; });
    EXPECT_EQ(granted, c.granted);
    EXPECT_EQ(permissions.status(Permission::microphone), c.after);
    EXPECT_EQ(permissions.prompts(), std::vector<Permission>{Permission::microphone});
  }
}

TEST(HeadlessPermissionsTest, AnIgnoredPromptAnswersOnlyWhenTheUserDoes) {
  HeadlessPermissions permissions;
  permissions.set_status(Permission::microphone, PermissionStatus::not_determined);
  permissions.set_microphone_prompt_answer(HeadlessPermissions::PromptAnswer::ignore);
  std::optional<bool> granted;
  permissions.request(Permission::microphone, [&](bool answer) { granted = answer; });
  EXPECT_EQ(granted, std::nullopt);
  EXPECT_EQ(permissions.status(Permission::microphone), PermissionStatus::not_determined);
  EXPECT_EQ(permissions.answer_microphone_prompt(true), 1u);
  EXPECT_EQ(granted, true);
  EXPECT_EQ(permissions.status(Permission::microphone), PermissionStatus::authorized);
}

TEST(HeadlessPermissionsTest, ADecidedPermissionAnswersAtOnceWithoutAPrompt) {
  HeadlessPermissions permissions;
  permissions.set_status(Permission::microphone, PermissionStatus::denied);
  std::optional<bool> granted;
  permissions.request(Permission::microphone, [&](bool answer) { granted = answer; });
  EXPECT_EQ(granted, false);
  EXPECT_TRUE(permissions.prompts().empty());
  EXPECT_EQ(permissions.requests(), std::vector<Permission>{Permission::microphone});

  permissions.open_settings(Permission::input_monitoring);
  EXPECT_EQ(permissions.opened_settings(), std::vector<Permission>{Permission::input_monitoring});
}

TEST(HeadlessAccessibilityTest, TrustIsTheAccessibilityPermission) {
  auto permissions = std::make_shared<HeadlessPermissions>();
  HeadlessAccessibility accessibility(permissions);
  EXPECT_TRUE(accessibility.is_trusted());
  EXPECT_TRUE(accessibility.request_trust());
  EXPECT_TRUE(permissions->prompts().empty());

  permissions->set_status(Permission::accessibility, PermissionStatus::denied);
  EXPECT_FALSE(accessibility.is_trusted());
  EXPECT_FALSE(accessibility.request_trust());
  EXPECT_EQ(permissions->prompts(), std::vector<Permission>{Permission::accessibility});
}

TEST(HeadlessAccessibilityTest, TheFocusedElementIsScripted) {
  HeadlessAccessibility accessibility(std::make_shared<HeadlessPermissions>());
  EXPECT_EQ(accessibility.focused_element(), std::nullopt);
  FocusedElement field{4242, " AXTextField ", std::nullopt, std::nullopt};
  accessibility.set_focused_element(field);
  accessibility.set_focused_app_pid(4242);
  EXPECT_EQ(accessibility.focused_element(), field);  // texts as the system gives them
  EXPECT_EQ(accessibility.focused_app_pid(), 4242);
  accessibility.set_focused_app_pid(0);
  EXPECT_EQ(accessibility.focused_app_pid(), std::nullopt);
}

TEST(HeadlessLoginItemsTest, StateAndFailures) {
  HeadlessLoginItems items;
  EXPECT_EQ(items.is_enabled(), false);
  ASSERT_TRUE(items.set_enabled(true).has_value());
  EXPECT_EQ(items.is_enabled(), true);
  items.set_read_failure("launch agent unreadable");
  auto read = items.is_enabled();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "launch agent unreadable");
  items.set_write_failure("read-only");
  EXPECT_FALSE(items.set_enabled(false).has_value());
  EXPECT_TRUE(items.enabled());
  EXPECT_EQ(items.set_calls(), (std::vector<bool>{true, false}));
}

TEST(HeadlessSystemInfoTest, DefaultsAndScriptedFacts) {
  HeadlessSystemInfo info;
  EXPECT_EQ(info.os_version(), std::nullopt);
  EXPECT_EQ(info.on_ac_power(), true);
  EXPECT_EQ(info.memory_pressure(), MemoryPressure{});
  info.set_os_version("14.5");
  info.set_on_ac_power(false);
  EXPECT_EQ(info.os_version(), "14.5");
  EXPECT_EQ(info.on_ac_power(), false);
}

// ---- Key tap ----

class GrabThread {
 public:
  explicit GrabThread(HeadlessKeyTap& tap, KeyTap::Handler handler)
      : result_(std::async(std::launch::async, [&tap, handler] { return tap.grab(handler); })) {}
  std::expected<void, std::string> wait() { return result_.get(); }

 private:
  std::future<std::expected<void, std::string>> result_;
};

KeyEvent press(std::string name, uint32_t code) {
  return KeyEvent{KeyEvent::Kind::key_press, std::move(name), code, 0, 0};
}

TEST(HeadlessKeyTapTest, InjectedEventsReachTheHandlerOnTheGrabbingThread) {
  HeadlessKeyTap tap;
  EXPECT_EQ(tap.inject(press("KeyA", 0)), std::nullopt);  // nobody listens yet

  std::thread::id test_thread = std::this_thread::get_id();
  std::vector<KeyEvent> seen;
  GrabThread grab(tap, [&](const KeyEvent& event) {
    EXPECT_NE(std::this_thread::get_id(), test_thread);
    seen.push_back(event);
    return event.key_name == "Function";
  });
  ASSERT_TRUE(tap.wait_until_grabbing(5s));

  EXPECT_EQ(tap.inject(press("Function", 63)), true);
  EXPECT_EQ(tap.inject(press("KeyA", 0)), false);
  KeyEvent unnamed{KeyEvent::Kind::key_release, std::nullopt, 179, 0, 0};
  EXPECT_EQ(tap.inject(unnamed), false);
  KeyEvent move{KeyEvent::Kind::mouse_move, std::nullopt, 0, 100.5, 200.25};
  EXPECT_EQ(tap.inject(move), false);

  ASSERT_TRUE(tap.end_grab());
  EXPECT_TRUE(grab.wait().has_value());
  EXPECT_FALSE(tap.is_grabbing());
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[2], unnamed);
  EXPECT_EQ(seen[3].x, 100.5);
}

TEST(HeadlessKeyTapTest, AGrabEndsWithTheErrorGivenOrFailsAtOnceWhenScripted) {
  HeadlessKeyTap tap;
  {
    GrabThread grab(tap, [](const KeyEvent&) { return false; });
    ASSERT_TRUE(tap.wait_until_grabbing(5s));
    ASSERT_TRUE(tap.end_grab("tap disabled by timeout"));
    auto ended = grab.wait();
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error(), "tap disabled by timeout");
  }
  tap.set_grab_error("not permitted");
  auto refused = tap.grab([](const KeyEvent&) { return false; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "not permitted");
  EXPECT_EQ(tap.grab_attempts(), 2);
  EXPECT_FALSE(tap.end_grab());
}

TEST(HeadlessKeyTapTest, RecordsSyntheticTypingAndChords) {
  HeadlessKeyTap tap;
  // "a😀b" with the emoji's surrogate pair split across two posts, as fixed-size runs may do.
  std::u16string units = u"a\U0001F600b";
  ASSERT_TRUE(tap.post_unicode(units.substr(0, 2), 77).has_value());
  ASSERT_TRUE(tap.post_unicode(units.substr(2), std::nullopt).has_value());
  EXPECT_EQ(tap.typed_text(), "a\xF0\x9F\x98\x80" "b");
  auto posted = tap.posted_text();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].pid, 77);
  EXPECT_EQ(posted[1].pid, std::nullopt);

  KeyChord paste{false, false, false, true, "KeyV"};
  ASSERT_TRUE(tap.post_key_chord(paste).has_value());
  EXPECT_EQ(tap.posted_chords(), std::vector<KeyChord>{paste});

  tap.set_secure_input(true);
  EXPECT_TRUE(tap.secure_input_enabled());
  ASSERT_TRUE(tap.post_unicode(u"dropped", std::nullopt).has_value());
  EXPECT_EQ(tap.posted_text().size(), 2u);

  tap.set_post_failure("Failed to create key down event");
  auto failed = tap.post_unicode(u"x", std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Failed to create key down event");
}

// ---- Audio input ----

TEST(HeadlessAudioInputTest, HasNoDevicesUntilTheyAreScripted) {
  HeadlessAudioInput input;
  EXPECT_TRUE(input.devices().empty());
  EXPECT_EQ(input.default_input_device(), std::nullopt);

  std::vector<RawInputDevice> devices = {
      {73, "MacBook Pro Microphone", 1},
      {80, std::nullopt, 2},       // name unreadable
      {91, "Speakers", 0},         // no input channels
      {92, "Broken", std::nullopt}  // configuration unreadable
  };
  input.set_devices(devices);
  input.set_default_input_device(73);
  EXPECT_EQ(input.devices(), devices);
  EXPECT_EQ(input.default_input_device(), 73u);
}

TEST(HeadlessAudioInputTest, AStreamReceivesPushedSamplesUntilStopped) {
  HeadlessAudioInput input;
  input.set_devices({{73, "Mic", 1}});
  input.set_default_input_device(73);

  std::vector<float> received;
  auto stream = input.open_capture(CaptureOptions{}, [&](std::span<const float> samples) {
    received.insert(received.end(), samples.begin(), samples.end());
  });
  ASSERT_TRUE(stream.has_value()) << stream.error();
  EXPECT_EQ((*stream)->info().device_id, 73u);  // the default input
  EXPECT_EQ((*stream)->info().format, (CaptureFormat{16000.0, 1}));
  EXPECT_EQ(input.running_streams(), 1u);

  std::vector<float> block = {0.0f, 0.5f, -1.0f};
  EXPECT_EQ(input.push_samples(block), 1u);
  EXPECT_EQ(input.push_samples(block), 1u);
  EXPECT_EQ(received.size(), 6u);
  EXPECT_EQ(received[4], 0.5f);

  (*stream)->stop();
  EXPECT_EQ(input.push_samples(block), 0u);
  EXPECT_EQ(received.size(), 6u);
  EXPECT_EQ(input.running_streams(), 0u);
}

TEST(HeadlessAudioInputTest, OpeningHonoursTheRequestAndTheScriptedFormat) {
  HeadlessAudioInput input;
  input.set_devices({{73, "Mic", 1}, {74, "USB Mic", 2}});
  input.set_capture_format(CaptureFormat{48000.0, 2});

  CaptureOptions options;
  options.device_id = 74;
  options.voice_processing = true;
  auto stream = input.open_capture(options, [](std::span<const float>) {});
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ((*stream)->info(), (CaptureInfo{74, CaptureFormat{48000.0, 2}, false}));

  input.set_voice_processing_available(true);
  auto processed = input.open_capture(options, [](std::span<const float>) {});
  EXPECT_TRUE((*processed)->info().voice_processing_active);

  options.device_id = 99;
  auto missing = input.open_capture(options, [](std::span<const float>) {});
  ASSERT_FALSE(missing.has_value());

  input.set_open_failure("device busy");
  auto busy = input.open_capture(CaptureOptions{}, [](std::span<const float>) {});
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), "device busy");
  EXPECT_EQ(input.open_requests().size(), 4u);
}

TEST(HeadlessAudioInputTest, StopWaitsForADeliveryInProgress) {
  HeadlessAudioInput input;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> delivering = false;
  auto stream = input.open_capture(CaptureOptions{}, [&](std::span<const float>) {
    delivering = true;
    entered.set_value();
    released.wait();
    delivering = false;
  });
  ASSERT_TRUE(stream.has_value());

  std::vector<float> block = {0.25f};
  std::thread audio([&] { input.push_samples(block); });
  entered.get_future().wait();
  std::thread stopper([&] { (*stream)->stop(); });
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(delivering);  // stop() is still waiting for the callback
  release.set_value();
  stopper.join();
  EXPECT_FALSE(delivering);
  audio.join();
}

TEST(HeadlessAudioInputTest, ADestroyedStreamReceivesNothing) {
  HeadlessAudioInput input;
  int deliveries = 0;
  {
    auto stream = input.open_capture(CaptureOptions{}, [&](std::span<const float>) {
      ++deliveries;
    });
    ASSERT_TRUE(stream.has_value());
  }
  std::vector<float> block = {0.1f};
  EXPECT_EQ(input.push_samples(block), 0u);
  EXPECT_EQ(deliveries, 0);
}

// ---- Plugins ----

TEST(HeadlessUpdaterTest, ChecksAndInstallsAsScripted) {
  HeadlessUpdaterPlugin plugin;
  auto updater = plugin.updater();
  ASSERT_TRUE(updater.has_value());
  EXPECT_EQ((*updater)->check().value(), std::nullopt);

  plugin.set_check_result(std::optional<AvailableUpdate>{AvailableUpdate{"1.2.0"}});
  auto found = (*updater)->check();
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.2.0");

  plugin.set_download_length(1000);
  uint64_t downloaded = 0;
  bool finished = false;
  ASSERT_TRUE((*updater)
                  ->download_and_install(
                      **found, [&](uint64_t chunk, std::optional<uint64_t>) { downloaded += chunk; },
                      [&] { finished = true; })
                  .has_value());
  EXPECT_EQ(downloaded, 1000u);
  EXPECT_TRUE(finished);
  EXPECT_EQ(plugin.installed(), std::vector<std::string>{"1.2.0"});
  EXPECT_EQ(plugin.checks(), 2);

  plugin.set_check_result(std::unexpected(std::string("manifest unreachable")));
  EXPECT_EQ((*updater)->check().error(), "manifest unreachable");
  plugin.set_unavailable("no endpoint");
  EXPECT_EQ(plugin.updater().error(), "no endpoint");
}

TEST(HeadlessPluginsTest, DialogsNotificationsAndOpenerAreScriptedAndRecorded) {
  HeadlessDialog dialog;
  OpenDialogOptions options;
  options.directory = true;
  EXPECT_EQ(dialog.open(options).value(), std::nullopt);  // cancelled by default
  dialog.queue_answer(std::vector<std::string>{"/models/ggml-base.bin"});
  EXPECT_EQ(dialog.open(OpenDialogOptions{}).value(),
            std::vector<std::string>{"/models/ggml-base.bin"});
  ASSERT_EQ(dialog.requests().size(), 2u);
  EXPECT_TRUE(dialog.requests()[0].directory);

  HeadlessNotifications notifications;
  notifications.set_permission_state(NotificationPermission::prompt);
  notifications.set_prompt_answer(NotificationPermission::denied);
  EXPECT_EQ(notifications.request_permission(), NotificationPermission::denied);
  EXPECT_FALSE(notifications.notify("Orvix", "Copied").has_value());
  notifications.set_permission_state(NotificationPermission::granted);
  ASSERT_TRUE(notifications.notify("Orvix", "Copied").has_value());
  using Sent = HeadlessNotifications::Sent;
  EXPECT_EQ(notifications.sent(), (std::vector<Sent>{Sent{"Orvix", "Copied"}}));

  HeadlessOpener opener;
  ASSERT_TRUE(opener.open_url("https://example.com/sign-in").has_value());
  ASSERT_TRUE(opener.reveal_item_in_dir("/tmp/orvix.log").has_value());
  EXPECT_EQ(opener.opened_urls(), std::vector<std::string>{"https://example.com/sign-in"});
  EXPECT_EQ(opener.revealed_paths(), std::vector<std::string>{"/tmp/orvix.log"});
}

}  // namespace
}  // namespace orvix::platform
