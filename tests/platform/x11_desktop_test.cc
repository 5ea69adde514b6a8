// The X11 desktop backends against a real X server (Xvfb on a display of its own) and real
// programs: the GTK test window, xclip. Each test starts its own server and stops it by pid.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/unicode.h"
#include "core/frontmost_app.h"
#include "core/text/text_injector.h"
#include "platform/desktop_choice.h"
#include "support/desktop_session.h"
#include "support/test_support.h"
#include "support/test_window.h"

#if defined(ORVIX_HAVE_X11)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XKB.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include "platform/linux/x11_key_names.h"
#include "platform/linux/x11_key_tap.h"
#include "platform/linux/x11_pasteboard.h"
#include "platform/linux/x11_synthetic_input.h"
#include "platform/linux/x11_workspace.h"
#include "support/x11_fake_user.h"
#endif
#if defined(ORVIX_HAVE_ATSPI)
#include "platform/linux/atspi_accessibility.h"
#endif

namespace orvix::platform {
namespace {

using namespace std::chrono_literals;
using orvix::testing::DesktopSession;
using orvix::testing::FakeUser;
using orvix::testing::TempDir;
using orvix::testing::TestWindow;

TEST(DesktopChoice, TheVariableForcesAFamilyInAnyCaseAndOtherValuesForceNothing) {
  struct Case {
    const char* value;
    std::optional<DesktopChoice> forced;
  };
  const Case cases[] = {{nullptr, std::nullopt},
                        {"", std::nullopt},
                        {"  ", std::nullopt},
                        {"x11", DesktopChoice::x11},
                        {" X11 ", DesktopChoice::x11},
                        {"gtk", DesktopChoice::x11},
                        {"Headless", DesktopChoice::headless},
                        {"wayland", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(forced_desktop_choice(c.value), c.forced) << (c.value ? c.value : "null");
}

TEST(DesktopChoice, ADisplayThatAnswersMeansTheDesktopUnlessForcedOrNotBuilt) {
  using C = DesktopChoice;
  EXPECT_EQ(choose_desktop(std::nullopt, true, true), C::x11);
  EXPECT_EQ(choose_desktop(std::nullopt, true, false), C::headless);
  EXPECT_EQ(choose_desktop(C::headless, true, true), C::headless);
  EXPECT_EQ(choose_desktop(C::x11, true, false), C::x11);
  EXPECT_EQ(choose_desktop(C::x11, false, true), C::headless);
  EXPECT_EQ(desktop_choice_name(C::x11), "x11");
  EXPECT_EQ(desktop_choice_name(C::headless), "headless");
}

// Pages paint on the processor unless a GPU's render node is there (a card node alone is a
// display, not a GPU one may render with).
TEST(DesktopChoice, AGpuIsThereOnlyWithARenderNode) {
  orvix::testing::TempDir dri;
  EXPECT_FALSE(has_render_node(dri.path() / "missing"));
  EXPECT_FALSE(has_render_node(dri.path()));
  orvix::testing::write_text(dri.path() / "card0", "\n");
  EXPECT_FALSE(has_render_node(dri.path()));
  orvix::testing::write_text(dri.path() / "renderD128", "\n");
  EXPECT_TRUE(has_render_node(dri.path()));
}

#if defined(ORVIX_HAVE_X11)

TEST(DesktopChoice, AsksTheNamedDisplay) {
  TempDir dir;
  DesktopSession desktop(dir.path());
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  EXPECT_TRUE(x11_display_answers(desktop.display().c_str()));
  EXPECT_FALSE(x11_display_answers(""));
  // A socket nobody listens on.
  EXPECT_FALSE(x11_display_answers(":65000"));
}

// The limit is a busy machine's: every wait ends as soon as its condition holds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return condition();
}

TEST(X11KeyNames, XkbKeyNamesMapOntoTheStableNames) {
  struct Case {
    const char* xkb;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {{"AC01", "KeyA"},   {"AB04", "KeyV"},     {"SPCE", "Space"},  {"LFSH", "ShiftLeft"},
                        {"RALT", "AltGr"},  {"LWIN", "MetaLeft"}, {"FK12", "F12"},    {"AE10", "Num0"},
                        {"KPEN", "KpReturn"}, {"I120", std::nullopt}, {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(x11::stable_name_for_xkb_key(c.xkb), c.name) << c.xkb;
  EXPECT_EQ(x11::stable_name_for_keysym('q'), "KeyQ");
  EXPECT_EQ(x11::stable_name_for_keysym('Q'), "KeyQ");
  EXPECT_EQ(x11::stable_name_for_keysym(0xffbe), "F1");  // XK_F1
  EXPECT_EQ(x11::stable_name_for_keysym(0x20ac), std::nullopt);  // EuroSign
}

// The key tap's grab on a thread, recording every event; the handler swallows what `swallow` says.
class RunningGrab {
 public:
  RunningGrab(std::shared_ptr<X11KeyTap> tap, std::function<bool(const KeyEvent&)> swallow = nullptr)
      : tap_(std::move(tap)), swallow_(std::move(swallow)) {
    thread_ = std::thread([this] {
      result_ = tap_->grab([this](const KeyEvent& event) {
        std::lock_guard hold(mutex_);
        events_.push_back(event);
        return swallow_ ? swallow_(event) : false;
      });
    });
  }
  ~RunningGrab() {
    tap_->end_grab();
    thread_.join();
  }
  bool started() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!tap_->is_grabbing() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return tap_->is_grabbing();
  }
  std::vector<KeyEvent> events() {
    std::lock_guard hold(mutex_);
    return events_;
  }
  // Waits for an event that matches, at most 30 s.
  bool saw(const std::function<bool(const KeyEvent&)>& match) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
      for (const KeyEvent& event : events()) {
        if (match(event)) return true;
      }
      std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  const std::expected<void, std::string>& result() const { return result_; }

 private:
  std::shared_ptr<X11KeyTap> tap_;
  std::function<bool(const KeyEvent&)> swallow_;
  std::mutex mutex_;
  std::vector<KeyEvent> events_;
  std::expected<void, std::string> result_;
  std::thread thread_;
};

bool is_key(const KeyEvent& event, KeyEvent::Kind kind, const char* name) {
  return event.kind == kind && event.key_name == std::optional<std::string>(name);
}

// Shift (and Ctrl) with the key.
KeyChord shifted(const char* key, bool with_ctrl = false) {
  KeyChord chord;
  chord.ctrl = with_ctrl;
  chord.shift = true;
  chord.key = key;
  return chord;
}

// The key events as "down KeyA" and "up KeyA".
std::vector<std::string> key_moves(const std::vector<KeyEvent>& events) {
  std::vector<std::string> moves;
  for (const KeyEvent& e : events) {
    if (e.kind == KeyEvent::Kind::key_press || e.kind == KeyEvent::Kind::key_release) {
      moves.push_back(std::string(e.kind == KeyEvent::Kind::key_press ? "down " : "up ") + e.key_name.value_or("?"));
    }
  }
  return moves;
}

class X11DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.ready()) << desktop_.error();
    auto tap = X11KeyTap::open();
    ASSERT_TRUE(tap.has_value()) << tap.error();
    tap_ = *tap;
    auto workspace = X11Workspace::open();
    ASSERT_TRUE(workspace.has_value()) << workspace.error();
    workspace_ = *workspace;
  }

  // A test window with the keyboard focus.
  std::unique_ptr<TestWindow> focused_window(TestWindow::Kind kind, const std::string& title) {
    if (!orvix::testing::kHaveTestWindow) return nullptr;
    auto window = std::make_unique<TestWindow>(dir_.path(), kind, title);
    if (!window->ready()) return nullptr;
    if (!workspace_->activate(window->pid())) return nullptr;
    // The focus reaches the toolkit through the server; wait until the server reports it.
    for (int i = 0; i < 2000; ++i) {
      auto front = workspace_->frontmost_app();
      if (front && front->pid == window->pid()) return window;
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }

  // Gives the receiver the keyboard focus once it is up; none when it does not come up.
  std::unique_ptr<TestWindow> focus(std::unique_ptr<TestWindow> window) {
    if (!window || !window->ready()) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (workspace_->activate(window->pid())) {
        auto front = workspace_->frontmost_app();
        if (front && front->pid == window->pid()) return window;
      }
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }

  // Has the tap reserve the chords and waits until it has grabbed them all.
  bool reserve(const std::vector<KeyChord>& chords) {
    tap_->reserve_chords(chords);
    return eventually([&] { return tap_->grabbed_chords() == chords; });
  }

  TempDir dir_;
  DesktopSession desktop_{dir_.path()};
  std::shared_ptr<X11KeyTap> tap_;
  std::shared_ptr<X11Workspace> workspace_;
};

TEST_F(X11DesktopTest, TheTapSeesKeysByTheirStableNamesAndThePointerWherever) {
  FakeUser user(desktop_.display());
  ASSERT_TRUE(user.ok());
  RunningGrab grab(tap_);
  ASSERT_TRUE(grab.started()) << (grab.result() ? "" : grab.result().error());

  user.key(XK_Shift_R, true);
  user.key('a', true);
  user.key('a', false);
  user.key(XK_Shift_R, false);
  user.tap({}, XK_F7);
  ASSERT_TRUE(grab.saw([](const KeyEvent& e) { return is_key(e, KeyEvent::Kind::key_release, "F7"); }));
  for (const KeyEvent& e : grab.events()) {
    if (e.kind == KeyEvent::Kind::key_press || e.kind == KeyEvent::Kind::key_release) {
      EXPECT_EQ(e.key_code, user.code(e.key_name == "ShiftRight" ? XK_Shift_R : e.key_name == "F7" ? XK_F7 : 'a'));
    }
  }
  EXPECT_EQ(key_moves(grab.events()), (std::vector<std::string>{"down ShiftRight", "down KeyA", "up KeyA",
                                                                "up ShiftRight", "down F7", "up F7"}));

  user.move(100, 200);
  EXPECT_TRUE(grab.saw([](const KeyEvent& e) { return e.kind == KeyEvent::Kind::mouse_move && e.x == 100 && e.y == 200; }));

  // Only one grab at a time.
  auto second = tap_->grab([](const KeyEvent&) { return false; });
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "another grab of this key tap is running");
}

TEST_F(X11DesktopTest, AReservedChordIsKeptFromTheFocusedWindowOnlyWhenTheHandlerSwallowsIt) {
  auto window = focused_window(TestWindow::Kind::entry, "Swallow");
  if (!window) GTEST_SKIP() << "the GTK test window is not available";
  FakeUser user(desktop_.display());
  std::atomic<bool> swallow{true};
  RunningGrab grab(tap_, [&](const KeyEvent& e) {
    return swallow.load() && e.kind == KeyEvent::Kind::key_press && e.key_name == "KeyK";
  });
  ASSERT_TRUE(grab.started());
  ASSERT_TRUE(reserve({shifted("KeyK")}));

  // Swallowed: the entry never sees it; unshifted, the chord is not reserved and passes.
  user.tap({XK_Shift_L}, 'k');
  user.tap({}, 'j');
  EXPECT_EQ(window->wait_for_text("j"), "j");
  // Passed on: the grabbed press goes to the window as if nothing had grabbed it.
  swallow.store(false);
  user.tap({XK_Shift_L}, 'k');
  EXPECT_EQ(window->wait_for_text("jK"), "jK");
  // No chords, no grabs.
  EXPECT_TRUE(reserve({}));
}

TEST_F(X11DesktopTest, AReservedChordHeldDownIsSeenGoingUpAndNeverReachesTheWindow) {
  auto window = focused_window(TestWindow::Kind::entry, "Hold");
  if (!window) GTEST_SKIP() << "the GTK test window is not available";
  FakeUser user(desktop_.display());
  // The held key repeats as a keyboard repeats it (the grab then hears presses alone); no other
  // key of the test may come twice.
  ASSERT_TRUE(desktop_.repeat_only({user.code(XK_d)}));
  RunningGrab grab(tap_, [](const KeyEvent& e) { return e.key_name == "KeyD"; });
  ASSERT_TRUE(grab.started());
  ASSERT_TRUE(reserve({shifted("KeyD")}));

  // Held as a hold hotkey is held, past the repeat delay, then let go: the release ends the grab.
  user.press({XK_Shift_L}, XK_d);
  std::this_thread::sleep_for(1200ms);
  user.release({XK_Shift_L}, XK_d);
  user.tap({}, 'j');
  EXPECT_EQ(window->wait_for_text("j"), "j") << "the held chord stayed out of the entry";
  // Held again, Shift let go first and Ctrl pressed meanwhile: while the chord holds the keyboard
  // the server tells those keys only to its grab, and they still reach the handler (else the
  // hotkey engine would take Shift for held, and a later D alone for the chord).
  user.key(XK_Shift_L, true);
  user.key(XK_d, true);
  user.key(XK_Shift_L, false);
  user.tap({}, XK_Control_L);
  user.key(XK_d, false);
  user.tap({}, 'k');
  EXPECT_EQ(window->wait_for_text("jk"), "jk") << "the held chord stayed out of the entry";
  ASSERT_TRUE(grab.saw([](const KeyEvent& e) { return is_key(e, KeyEvent::Kind::key_release, "KeyK"); }));
  EXPECT_EQ(key_moves(grab.events()),
            (std::vector<std::string>{"down ShiftLeft", "down KeyD", "up KeyD", "up ShiftLeft", "down KeyJ",
                                      "up KeyJ", "down ShiftLeft", "down KeyD", "up ShiftLeft", "down ControlLeft",
                                      "up ControlLeft", "up KeyD", "down KeyK", "up KeyK"}));
}

TEST_F(X11DesktopTest, AChordSwallowedWithoutReservationIsGrabbedForItsNextPress) {
  auto window = focused_window(TestWindow::Kind::entry, "Learn");
  if (!window) GTEST_SKIP() << "the GTK test window is not available";
  FakeUser user(desktop_.display());
  RunningGrab grab(tap_, [](const KeyEvent& e) { return e.kind == KeyEvent::Kind::key_press && e.key_name == "KeyL"; });
  ASSERT_TRUE(grab.started());
  KeyChord chord;
  chord.shift = true;
  chord.key = "KeyL";
  // The first press was on its way to the window before anyone could look at it.
  user.tap({XK_Shift_L}, 'l');
  EXPECT_EQ(window->wait_for_text("L"), "L");
  for (int i = 0; i < 4000 && tap_->grabbed_chords().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(tap_->grabbed_chords(), std::vector<KeyChord>{chord});
  user.tap({XK_Shift_L}, 'l');
  // Pressed alone the key was never grabbed, and it is not swallowable: it arrives.
  user.tap({}, 'l');
  user.tap({}, 'j');
  EXPECT_EQ(window->wait_for_text("Llj"), "Llj");
}

std::expected<base::ProcessResult, base::SpawnError> run(std::vector<std::string> argv,
                                                         std::optional<std::string> input = std::nullopt) {
  base::ProcessSpec command;
  command.argv = std::move(argv);
  command.stdin_data = std::move(input);
  command.timeout = 20s;
  return base::run_process(command);
}

// The whole keymap as xkbcomp writes it out: types, actions and every group of every key.
std::string keymap_dump(const std::string& display) {
  base::ProcessSpec dump;
  dump.argv = {"xkbcomp", "-xkb", display, "-"};
  dump.timeout = 20s;
  auto done = base::run_process(dump);
  return done && done->success() ? done->stdout_text : std::string();
}

// Two kinds of requests that clients make of the server, as its record of them (RECORD) shows
// them from outside: key grabs and changes of the keyboard's map. fence() makes a grab of its own
// and waits until the record has it: every request the server took before is counted by then.
class RecordedRequests {
 public:
  explicit RecordedRequests(const std::string& display)
      : control_(XOpenDisplay(display.c_str())), data_(XOpenDisplay(display.c_str())) {
    int major = 0;
    int minor = 0;
    int event = 0;
    int error = 0;
    if (control_ == nullptr || data_ == nullptr || !XRecordQueryVersion(control_, &major, &minor) ||
        !XQueryExtension(control_, "XKEYBOARD", &xkb_opcode_, &event, &error)) {
      return;
    }
    marker_ = XCreateSimpleWindow(control_, DefaultRootWindow(control_), 0, 0, 1, 1, 0, 0, 0);
    XRecordRange* range = XRecordAllocRange();
    range->core_requests.first = X_GrabKey;
    range->core_requests.last = X_GrabKey;
    range->ext_requests.ext_major.first = static_cast<unsigned char>(xkb_opcode_);
    range->ext_requests.ext_major.last = static_cast<unsigned char>(xkb_opcode_);
    range->ext_requests.ext_minor.first = X_kbSetMap;
    range->ext_requests.ext_minor.last = X_kbSetMap;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    if (context_ == 0) return;
    recording_ = std::thread([this] {
      XRecordEnableContext(data_, context_, &RecordedRequests::seen, reinterpret_cast<XPointer>(this));
    });
  }
  ~RecordedRequests() {
    if (context_ != 0) {
      XRecordDisableContext(control_, context_);
      XSync(control_, False);
    }
    if (recording_.joinable()) recording_.join();
    if (context_ != 0) XRecordFreeContext(control_, context_);
    if (data_ != nullptr) XCloseDisplay(data_);
    if (control_ != nullptr) XCloseDisplay(control_);
  }
  // Whether the server records for it.
  bool ok() const {
    return context_ != 0 && eventually([&] { return started_.load(); });
  }
  // Those of other clients recorded so far.
  size_t key_grabs() const { return key_grabs_.load(); }
  size_t keymap_changes() const { return keymap_changes_.load(); }
  bool fence() {
    const size_t before = markers_.load();
    XGrabKey(control_, XKeysymToKeycode(control_, XK_F12), Mod3Mask, marker_, False, GrabModeAsync, GrabModeAsync);
    XUngrabKey(control_, XKeysymToKeycode(control_, XK_F12), Mod3Mask, marker_);
    XSync(control_, False);
    return eventually([&] { return markers_.load() > before; });
  }

 private:
  static void seen(XPointer self, XRecordInterceptData* data) {
    auto* requests = reinterpret_cast<RecordedRequests*>(self);
    if (data->category == XRecordStartOfData) requests->started_ = true;
    if (data->category == XRecordFromClient && data->data_len * 4 >= sizeof(xGrabKeyReq)) {
      if (data->data[0] == X_GrabKey) {
        const auto* request = reinterpret_cast<const xGrabKeyReq*>(data->data);
        ++(request->grabWindow == requests->marker_ ? requests->markers_ : requests->key_grabs_);
      } else if (data->data[0] == requests->xkb_opcode_ && data->data[1] == X_kbSetMap) {
        ++requests->keymap_changes_;
      }
    }
    XRecordFreeData(data);
  }

  Display* control_;
  Display* data_;
  int xkb_opcode_ = -1;
  ::Window marker_ = 0;
  XRecordContext context_ = 0;
  std::thread recording_;
  std::atomic<bool> started_{false};
  std::atomic<size_t> key_grabs_{0};
  std::atomic<size_t> keymap_changes_{0};
  std::atomic<size_t> markers_{0};
};

// A layout of two groups with the second one on: the Latin letters are the ones it lacks, more
// than two to a spare key, so that some go on the levels of the level-three key. The spare keys
// lie between the layout's keys, which the typing writes back as they are, and they are given
// back without a trace, no modifier left on; a keymap loaded meanwhile is left as it is loaded.
TEST_F(X11DesktopTest, TheSpareKeysLeaveTheKeymapAsItWasAndALayoutLoadedMeanwhileAlone) {
  if (!base::find_executable("setxkbmap") || !base::find_executable("xkbcomp")) {
    GTEST_SKIP() << "setxkbmap or xkbcomp is not installed";
  }
  auto window = focused_window(TestWindow::Kind::entry, "Groups");
  if (!window) GTEST_SKIP() << "the GTK test window is not available";
  auto loaded = run({"setxkbmap", "-display", desktop_.display(), "-layout", "us,ru"});
  ASSERT_TRUE(loaded && loaded->success());
  Display* display = XOpenDisplay(desktop_.display().c_str());
  ASSERT_NE(display, nullptr);
  XkbLockGroup(display, XkbUseCoreKbd, 1);
  XSync(display, False);
  const std::string before = keymap_dump(desktop_.display());
  ASSERT_FALSE(before.empty());

  const std::string text = "The quick brown fox jumps over the lazy dog, Мир! Ωμέγα αβδζθλξπ ok";
  ASSERT_TRUE(tap_->post_unicode(core::text::utf16_units(text), std::nullopt).has_value());
  EXPECT_EQ(window->wait_for_text(text), text);
  EXPECT_GT(tap_->borrowed_keycodes(), 0u);
  tap_->restore_keymap_now();
  EXPECT_EQ(tap_->borrowed_keycodes(), 0u);
  EXPECT_EQ(keymap_dump(desktop_.display()), before);
  XkbStateRec state{};
  ASSERT_EQ(XkbGetState(display, XkbUseCoreKbd, &state), Success);
  EXPECT_EQ(state.mods, 0) << "a modifier the typing pressed is still on";
  EXPECT_EQ(state.locked_group, 1);

  // Another layout loaded while characters are on spare keys: giving them back changes nothing.
  ASSERT_TRUE(tap_->post_unicode(u" Ω", std::nullopt).has_value());
  EXPECT_EQ(window->wait_for_text(text + " Ω"), text + " Ω");
  loaded = run({"setxkbmap", "-display", desktop_.display(), "-layout", "de"});
  ASSERT_TRUE(loaded && loaded->success());
  const std::string german = keymap_dump(desktop_.display());
  tap_->restore_keymap_now();
  EXPECT_EQ(keymap_dump(desktop_.display()), german);
  XkbLockGroup(display, XkbUseCoreKbd, 0);
  XCloseDisplay(display);
}

// The typing puts characters on spare keys and takes them back, which the key tap hears of as
// keymap changes: its grabs stay as they are. When a modifier moves, the grabs follow it: a chord
// with Alt, Alt moved from Mod1 to Mod3, is still kept from the window.
TEST_F(X11DesktopTest, TheTapSetsItsGrabsUpAgainWhenAModifierMovesButNotForTheTyping) {
  auto window = focused_window(TestWindow::Kind::entry, "Regrab");
  if (!window) GTEST_SKIP() << "the GTK test window is not available";
  FakeUser user(desktop_.display());
  RunningGrab grab(tap_, [](const KeyEvent& e) { return e.key_name == "KeyD"; });
  ASSERT_TRUE(grab.started());
  KeyChord chord = shifted("KeyD");
  chord.alt = true;
  ASSERT_TRUE(reserve({chord}));
  RecordedRequests requests(desktop_.display());
  ASSERT_TRUE(requests.ok()) << "the display has no RECORD extension";
  ASSERT_TRUE(requests.fence());
  const size_t setups = requests.key_grabs();

  ASSERT_TRUE(tap_->post_unicode(u"Привет, Ωμέγα 你好", std::nullopt).has_value());
  EXPECT_EQ(window->wait_for_text("Привет, Ωμέγα 你好"), "Привет, Ωμέγα 你好");
  tap_->restore_keymap_now();
  // The tap reads the keymap's notifications before the key pressed after them.
  user.tap({}, 'j');
  ASSERT_TRUE(grab.saw([](const KeyEvent& e) { return is_key(e, KeyEvent::Kind::key_release, "KeyJ"); }));
  ASSERT_TRUE(requests.fence());
  EXPECT_EQ(requests.key_grabs(), setups) << "the typing's keymap changes redid the grabs";

  ASSERT_TRUE(user.swap_modifiers(Mod1MapIndex, Mod3MapIndex));
  EXPECT_TRUE(eventually([&] { return requests.key_grabs() > setups; }));
  EXPECT_EQ(tap_->grabbed_chords(), std::vector<KeyChord>{chord});
  user.tap({XK_Alt_L, XK_Shift_L}, 'd');
  user.tap({}, 'k');
  EXPECT_EQ(window->wait_for_text("Привет, Ωμέγα 你好jk"), "Привет, Ωμέγα 你好jk");
  EXPECT_TRUE(user.swap_modifiers(Mod1MapIndex, Mod3MapIndex));
}

TEST_F(X11DesktopTest, TypesMixedScriptTextAndGivesTheBorrowedKeysBack) {
  auto window = focused_window(TestWindow::Kind::entry, "Typing");
  if (!window) GTEST_SKIP() << "the GTK test window is not available";
  FakeUser user(desktop_.display());
  const auto before = user.keymap();
  EXPECT_FALSE(tap_->secure_input_enabled());
  // Split in two calls, a surrogate pair cut between them.
  const std::u16string text = u"Grüße, Привет! 你好 café €5 \U0001F44B ok";
  const size_t cut = text.find(u'\xD83D') + 1;
  ASSERT_TRUE(tap_->post_unicode(std::u16string_view(text).substr(0, cut), std::nullopt).has_value());
  ASSERT_TRUE(tap_->post_unicode(std::u16string_view(text).substr(cut), 4242).has_value());
  EXPECT_EQ(window->wait_for_text("Grüße, Привет! 你好 café €5 👋 ok"), "Grüße, Привет! 你好 café €5 👋 ok");
  EXPECT_GT(tap_->borrowed_keycodes(), 0u);
  tap_->restore_keymap_now();
  EXPECT_EQ(tap_->borrowed_keycodes(), 0u);
  EXPECT_EQ(user.keymap(), before);
}

// Long texts typed as the app types them (runs of 32 units) while the key tap grabs: every
// receiver gets each exactly, also those that look at their keys only a while after they came.
// The letters of a text that fit on the spare keys go there in one keymap change before its first
// key; a text with more than fit has keys given new characters as it goes, never one that a late
// reader may still look up.
TEST_F(X11DesktopTest, LongTextsArriveExactlyInEveryReceiverWithOneKeymapChangeWhereTheyFit) {
  if (!orvix::testing::kHaveTestWindow) GTEST_SKIP() << "the GTK test window is not available";
  RunningGrab grab(tap_);
  ASSERT_TRUE(grab.started());
  ASSERT_TRUE(reserve({shifted("Space", true)}));
  std::string beyond = "Ωμέγα, Привет! ";
  for (char32_t c = U'\u4E00'; c < U'\u4E00' + 60; ++c) base::append_utf8(beyond, c);
  beyond += " ok 👋 Grüße";
  struct Text {
    const char* name;
    std::string text;
    std::optional<size_t> changes;  // none: as many as it takes
  };
  const Text texts[] = {
      {"Russian, 36 distinct letters",
       base::take_chars("Сегодня утром мы обсудили план работы на следующую неделю. Задачи команды распределены, "
                        "отчёт будет готов к пятнице, а Юрий проверит итоги. Хорошо, что цифры уже сходятся: "
                        "шесть этапов из восьми завершены. Сегодня утром мы обсудили план работы.",
                        250),
       1},
      {"many scripts, 70 distinct letters",
       "Привет всем! Ёлка, щётка, чай и шоколад. Ξέρω ότι η γλώσσα μας είναι δύσκολη: αβγδζθλξπφχψω. Ça va "
       "très bien, naïve façade, Grüße aus Köln — señor Muñoz, ¿qué tal? Съешь же ещё этих мягких булок.",
       1},
      {"more distinct letters than fit", beyond, std::nullopt},
  };
  platform::Platform services;
  services.key_tap = tap_;
  struct Receiver {
    const char* name;
    std::function<std::unique_ptr<TestWindow>()> open;
  };
  const Receiver receivers[] = {
      {"GTK entry", [&] { return std::make_unique<TestWindow>(dir_.path(), TestWindow::Kind::entry, "Entry"); }},
      {"late reader", [&]() -> std::unique_ptr<TestWindow> {
         if (!TestWindow::have_late_reader()) return nullptr;
         return TestWindow::late_reader(dir_.path(), "Late", 150ms);
       }},
      // Later than the reuse gap and the restore delay: only its answers to pings tell when its
      // keys were read.
      {"late reader answering pings", [&]() -> std::unique_ptr<TestWindow> {
         if (!TestWindow::have_late_reader()) return nullptr;
         return TestWindow::late_reader(dir_.path(), "Later", 1200ms, true);
       }},
      {"xterm", [&]() -> std::unique_ptr<TestWindow> {
         if (!TestWindow::have_terminal()) return nullptr;
         return TestWindow::terminal(dir_.path(), "Terminal");
       }},
  };
  RecordedRequests requests(desktop_.display());
  ASSERT_TRUE(requests.ok()) << "the display has no RECORD extension";
  for (const Receiver& receiver : receivers) {
    auto window = focus(receiver.open());
    if (!window) {
      std::printf("skipped: %s is not available\n", receiver.name);
      continue;
    }
    std::string typed;
    for (const Text& text : texts) {
      // As a new dictation finds them: the keys given back once the typing paused.
      ASSERT_TRUE(eventually([&] { return tap_->borrowed_keycodes() == 0; }, 20s));
      ASSERT_TRUE(requests.fence());
      const size_t before = requests.keymap_changes();
      ASSERT_TRUE(
          core::text::TextInjector::type_text_with_pacing(services, text.text, std::nullopt, 32, 0).has_value());
      ASSERT_TRUE(requests.fence());
      const size_t changes = requests.keymap_changes() - before;
      typed += text.text;
      EXPECT_EQ(window->wait_for_text(typed, 30s), typed) << receiver.name << ": " << text.name;
      if (text.changes) {
        EXPECT_EQ(changes, *text.changes) << receiver.name << ": " << text.name;
      }
    }
  }
}

TEST_F(X11DesktopTest, TheBorrowedKeysGoBackByThemselvesAfterAPause) {
  auto window = focused_window(TestWindow::Kind::entry, "Restore");
  if (!window) GTEST_SKIP() << "the GTK test window is not available";
  FakeUser user(desktop_.display());
  const auto before = user.keymap();
  ASSERT_TRUE(tap_->post_unicode(u"Ω", std::nullopt).has_value());
  EXPECT_EQ(window->wait_for_text("Ω"), "Ω");
  for (int i = 0; i < 2000 && tap_->borrowed_keycodes() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(tap_->borrowed_keycodes(), 0u);
  EXPECT_EQ(user.keymap(), before);
}

// Keys the user holds at the keyboard: a modifier alone, and the hold chord, which the key tap
// keeps (its key down, every key goes to the tap's grab). The typing waits for them to go up and
// gives up after its limit, with nothing typed; once they are up the same text arrives as it is.
TEST_F(X11DesktopTest, TypingWaitsForTheKeysTheUserHoldsAndFailsWhenTheyStayDown) {
  auto window = focused_window(TestWindow::Kind::entry, "Held");
  if (!window) GTEST_SKIP() << "the GTK test window is not available";
  FakeUser user(desktop_.display(), FakeUser::Keyboard::device);
  ASSERT_TRUE(user.ok()) << "the display has no keyboard device of its own";
  RunningGrab grab(tap_, [](const KeyEvent& e) { return e.key_name == "Space"; });
  ASSERT_TRUE(grab.started());
  ASSERT_TRUE(reserve({shifted("Space", true)}));
  auto input = x11::SyntheticInput::open(desktop_.display(), x11::SyntheticInputOptions{.held_keys_limit = 1000ms});
  ASSERT_TRUE(input.has_value()) << input.error();

  struct Held {
    std::vector<KeySym> modifiers;
    KeySym key;
  };
  const Held cases[] = {{{}, XK_Shift_L}, {{XK_Control_L, XK_Shift_L}, XK_space}};
  std::string typed;
  for (const Held& held : cases) {
    for (KeySym modifier : held.modifiers) user.key(modifier, true);
    user.key(held.key, true);
    auto refused = (*input)->type(u"ab");
    ASSERT_FALSE(refused.has_value()) << "typed while " << XKeysymToString(held.key) << " was down";
    EXPECT_NE(refused.error().find("Keys held down on the keyboard"), std::string::npos) << refused.error();
    user.key(held.key, false);
    for (auto it = held.modifiers.rbegin(); it != held.modifiers.rend(); ++it) user.key(*it, false);
    EXPECT_EQ(window->text(), typed) << "nothing was typed while " << XKeysymToString(held.key) << " was down";
    ASSERT_TRUE((*input)->type(u"ab").has_value());
    typed += "ab";
    EXPECT_EQ(window->wait_for_text(typed), typed);
  }
}

// While a typing waits for the user's keys, what it put on spare keys can be read at once (the key
// tap reads them whenever the keymap changes): the wait holds nothing but the typing's turn.
TEST_F(X11DesktopTest, WhileATypingWaitsForHeldKeysItsSpareKeysAreReadWithoutWaiting) {
  auto window = focused_window(TestWindow::Kind::entry, "Waiting");
  if (!window) GTEST_SKIP() << "the GTK test window is not available";
  FakeUser user(desktop_.display(), FakeUser::Keyboard::device);
  ASSERT_TRUE(user.ok()) << "the display has no keyboard device of its own";
  auto input = x11::SyntheticInput::open(desktop_.display(), x11::SyntheticInputOptions{.held_keys_limit = 20000ms});
  ASSERT_TRUE(input.has_value()) << input.error();
  const auto spare = (*input)->spare_keycodes();
  ASSERT_GT(spare.count(), 0u);

  user.key(XK_Shift_L, true);
  std::atomic<bool> done{false};
  std::expected<void, std::string> typed;
  std::thread typing([&] {
    typed = (*input)->type(u"Ω");
    done = true;
  });
  // The character goes on its key before the typing waits to press it.
  const bool placed = eventually([&] { return (*input)->borrowed_keycodes() == 1; });
  EXPECT_FALSE(done.load()) << "the count was read only once the typing had ended";
  EXPECT_EQ((*input)->spare_keycodes(), spare);
  EXPECT_TRUE(placed);
  user.key(XK_Shift_L, false);
  typing.join();
  ASSERT_TRUE(typed.has_value()) << typed.error();
  EXPECT_EQ(window->wait_for_text("Ω"), "Ω");
}

TEST_F(X11DesktopTest, ThePasteChordPastesTheClipboardWeServe) {
  auto window = focused_window(TestWindow::Kind::entry, "Paste");
  if (!window) GTEST_SKIP() << "the GTK test window is not available";
  auto pasteboard = X11Pasteboard::open();
  ASSERT_TRUE(pasteboard.has_value()) << pasteboard.error();
  ASSERT_TRUE((*pasteboard)->write_text("Pasted ünïcode — 文字").has_value());
  EXPECT_EQ(tap_->paste_chord(), (KeyChord{true, false, false, false, "KeyV"}));
  ASSERT_TRUE(tap_->post_key_chord(tap_->paste_chord()).has_value());
  EXPECT_EQ(window->wait_for_text("Pasted ünïcode — 文字"), "Pasted ünïcode — 文字");

  KeyChord unknown;
  unknown.key = "NoSuchKey";
  auto refused = tap_->post_key_chord(unknown);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kKeyboardEventFailed);
}

TEST_F(X11DesktopTest, TheClipboardIsServedToOtherProgramsAndReadFromThem) {
  if (!base::find_executable("xclip")) GTEST_SKIP() << "xclip is not installed";
  auto opened = X11Pasteboard::open();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto& pasteboard = **opened;
  auto empty = pasteboard.read_text();
  ASSERT_TRUE(empty.has_value()) << empty.error().message;
  EXPECT_EQ(*empty, std::nullopt) << "nobody owns the clipboard yet";

  ASSERT_TRUE(pasteboard.write_text("Grüße aus Orvix").has_value());
  EXPECT_TRUE(pasteboard.owns_selection());
  auto read = run({"xclip", "-o", "-selection", "clipboard"});
  ASSERT_TRUE(read && read->success()) << (read ? read->stderr_text : read.error().text());
  EXPECT_EQ(read->stdout_text, "Grüße aus Orvix");
  auto targets = run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
  ASSERT_TRUE(targets && targets->success());
  for (const char* target : {"TARGETS", "UTF8_STRING", "STRING", "text/plain;charset=utf-8"}) {
    EXPECT_NE(targets->stdout_text.find(target), std::string::npos) << targets->stdout_text;
  }
  auto latin1 = run({"xclip", "-o", "-selection", "clipboard", "-t", "STRING"});
  ASSERT_TRUE(latin1 && latin1->success());
  EXPECT_EQ(latin1->stdout_text, "Gr\xFC\xDF" "e aus Orvix");
  auto own = pasteboard.read_text();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(*own, "Grüße aus Orvix");

  // A text far larger than one request goes in steps, both ways.
  std::string large;
  while (large.size() < 3 * 1024 * 1024) large += "Orvix dictation → clipboard ";
  ASSERT_TRUE(pasteboard.write_text(large).has_value());
  auto big = run({"xclip", "-o", "-selection", "clipboard"});
  ASSERT_TRUE(big && big->success());
  EXPECT_EQ(big->stdout_text.size(), large.size());
  EXPECT_TRUE(big->stdout_text == large);

  // Another program takes the clipboard over: we stop serving and read what it holds.
  auto copied = run({"xclip", "-i", "-selection", "clipboard", "-loops", "3"}, std::string("from xclip ✓"));
  ASSERT_TRUE(copied.has_value());
  for (int i = 0; i < 2000 && pasteboard.owns_selection(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(pasteboard.owns_selection());
  auto theirs = pasteboard.read_text();
  ASSERT_TRUE(theirs.has_value()) << theirs.error().message;
  EXPECT_EQ(*theirs, "from xclip ✓");
}

TEST_F(X11DesktopTest, TheWorkspaceAndWindowListSeeTheWindowsOfTheDesktop) {
  auto window = focused_window(TestWindow::Kind::button, "Orvix Window Title");
  if (!window) GTEST_SKIP() << "the GTK test window is not available";
  auto front = workspace_->frontmost_app();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->pid, window->pid());
  EXPECT_EQ(front->bundle_id, "Orvix_test_window");
  EXPECT_EQ(front->name, "Orvix Window Title");
  EXPECT_EQ(workspace_->running_app(window->pid()), front);
  EXPECT_EQ(workspace_->running_app(1), std::nullopt);
  EXPECT_FALSE(workspace_->activate(1));
  const auto apps = workspace_->running_apps();
  EXPECT_NE(std::find(apps.begin(), apps.end(), *front), apps.end());

  // A second window comes to the front and takes the focus, and goes back behind on request.
  auto other = focused_window(TestWindow::Kind::entry, "Second");
  ASSERT_TRUE(other);
  EXPECT_EQ(workspace_->frontmost_app()->pid, other->pid());
  ASSERT_TRUE(workspace_->activate(window->pid()));
  EXPECT_TRUE(eventually([&] { return workspace_->frontmost_app()->pid == window->pid(); }));

  auto list = X11WindowList::open();
  ASSERT_TRUE(list.has_value()) << list.error();
  const auto screens = (*list)->screen_frames();
  ASSERT_TRUE(screens.has_value());
  ASSERT_EQ(screens->size(), 1u);
  EXPECT_EQ(screens->front(), (DesktopRect{0, 0, 1280, 800}));
  const auto windows = (*list)->on_screen_windows();
  ASSERT_TRUE(windows.has_value());
  ASSERT_GE(windows->size(), 2u);
  EXPECT_EQ((*windows)[0].owner_pid, std::optional<int32_t>(window->pid())) << "frontmost first";
  EXPECT_EQ((*windows)[1].owner_pid, std::optional<int32_t>(other->pid()));
  EXPECT_EQ((*windows)[0].layer, 0);
  EXPECT_GT((*windows)[0].width.value_or(0), 0);
  FakeUser user(desktop_.display());
  user.move(100, 200);
  EXPECT_EQ((*list)->mouse_location(), (DesktopPoint{100, 600})) << "y counts upward from the bottom";
}

#if defined(ORVIX_HAVE_ATSPI)

TEST(AtspiRoles, MapOntoTheAxRoleNames) {
  struct Case {
    const char* atspi;
    bool multi_line;
    MappedRole mapped;
  };
  const Case cases[] = {{"entry", false, {"AXTextField", std::nullopt}},
                        {"text", true, {"AXTextArea", std::nullopt}},
                        {"password text", false, {"AXTextField", "AXSecureTextField"}},
                        {"combo box", false, {"AXComboBox", std::nullopt}},
                        {"terminal", false, {"AXTextArea", std::nullopt}},
                        {"push button", false, {"AXButton", std::nullopt}},
                        {"tree table", false, {"AXOutline", std::nullopt}},
                        {"color chooser", false, {"AXColorChooser", std::nullopt}}};
  for (const Case& c : cases) EXPECT_EQ(ax_role_for_atspi(c.atspi, c.multi_line), c.mapped) << c.atspi;
}

class AtspiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop_.ready()) << desktop_.error();
    auto workspace = X11Workspace::open();
    ASSERT_TRUE(workspace.has_value());
    workspace_ = *workspace;
  }
  TempDir dir_;
  DesktopSession desktop_{dir_.path(), DesktopSession::Options{true}};
  std::shared_ptr<X11Workspace> workspace_;
};

TEST_F(AtspiTest, TheFocusedEntryIsAnEditableTextFieldAndAButtonIsNot) {
  if (!orvix::testing::kHaveTestWindow) GTEST_SKIP() << "the GTK test window is not available";
  AtspiAccessibility accessibility([this]() -> std::optional<int32_t> {
    auto front = workspace_->frontmost_app();
    return front ? std::optional<int32_t>(front->pid) : std::nullopt;
  }, 2000ms);
  EXPECT_TRUE(accessibility.is_trusted());
  EXPECT_EQ(accessibility.focused_element(), std::nullopt) << "no window has the focus";

  for (const auto& [kind, role, editable] : {std::tuple{TestWindow::Kind::entry, "AXTextField", true},
                                             std::tuple{TestWindow::Kind::button, "AXButton", false}}) {
    TestWindow window(dir_.path(), kind, role);
    ASSERT_TRUE(window.ready());
    ASSERT_TRUE(workspace_->activate(window.pid()));
    std::optional<FocusedElement> element;
    // The toolkit registers on the bus and marks its focus a moment after the window appears.
    for (int i = 0; i < 500 && !(element && element->role == role); ++i) {
      element = accessibility.focused_element();
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(element.has_value()) << role;
    EXPECT_EQ(element->pid, std::optional<int32_t>(window.pid()));
    EXPECT_EQ(element->role, std::optional<std::string>(role));
    EXPECT_EQ(element->editable, std::optional<bool>(editable));
    EXPECT_EQ(accessibility.focused_app_pid(), std::optional<int32_t>(window.pid()));
  }
}

TEST(AtspiBusChoice, AStaleAddressOnTheRootWindowGivesWayToTheLauncher) {
  struct Case {
    const char* name;
    A11yBusAddresses addresses;
    std::vector<std::string> answering;
    std::optional<std::string> usable;
  };
  const Case cases[] = {
      {"root window answers", {"", "unix:path=/run/a", "unix:path=/run/b"}, {"unix:path=/run/a", "unix:path=/run/b"}, ""},
      {"root window stale", {"", "unix:path=/run/a", "unix:path=/run/b"}, {"unix:path=/run/b"}, "unix:path=/run/b"},
      {"both stale", {"", "unix:path=/run/a", "unix:path=/run/b"}, {}, std::nullopt},
      {"launcher only", {"", "", "unix:path=/run/b"}, {"unix:path=/run/b"}, ""},
      {"nothing at all", {"", "", ""}, {}, std::nullopt},
      // The variable is the user's choice: it is used as it is, or not at all.
      {"variable answers", {"unix:path=/run/e", "", "unix:path=/run/b"}, {"unix:path=/run/e"}, ""},
      {"variable stale", {"unix:path=/run/e", "", "unix:path=/run/b"}, {"unix:path=/run/b"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto answers = [&](const std::string& address) {
      return std::find(c.answering.begin(), c.answering.end(), address) != c.answering.end();
    };
    EXPECT_EQ(usable_a11y_bus(c.addresses, answers), c.usable) << c.name;
  }
}

// A socket that takes connections and never says a word, as a bus that was stopped leaves it.
class SilentSocket {
 public:
  explicit SilentSocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 16) == 0;
  }
  ~SilentSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

// What the accessibility bus's launcher on the session bus says its address is.
std::string launcher_address() {
  base::ProcessSpec ask;
  ask.argv = {"dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
              "org.a11y.Bus.GetAddress"};
  ask.timeout = 10s;
  auto reply = base::run_process(ask);
  if (!reply || !reply->success()) return {};
  return std::string(base::trim(reply->stdout_text));
}

TEST_F(AtspiTest, AStaleBusOnTheRootWindowIsPassedOverForTheLaunchersBus) {
  if (!orvix::testing::kHaveTestWindow) GTEST_SKIP() << "the GTK test window is not available";
  if (!base::find_executable("dbus-send")) GTEST_SKIP() << "dbus-send is not installed";
  const std::string real_bus = launcher_address();
  ASSERT_FALSE(real_bus.empty()) << "the launcher did not answer";
  // What the lookup sets for libatspi goes when the test ends.
  orvix::testing::ScopedEnv restored("AT_SPI_BUS_ADDRESS", std::nullopt);
  TestWindow window(dir_.path(), TestWindow::Kind::entry, "Stale");
  ASSERT_TRUE(window.ready());
  // The registry of the bus starts while the root window still names the right bus (it reads
  // the property too), and the window is on it.
  bool registered = false;
  for (int i = 0; i < 100 && !registered; ++i) {
    base::ProcessSpec ask;
    ask.argv = {"dbus-send", "--bus=" + real_bus, "--print-reply", "--dest=org.a11y.atspi.Registry",
                "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible.GetChildren"};
    ask.timeout = 10s;
    auto reply = base::run_process(ask);
    registered = reply && reply->success() && reply->stdout_text.find("struct") != std::string::npos;
    if (!registered) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(registered) << "the window did not show up on the accessibility bus";

  // Then the bus that wrote its address there is gone; its socket still takes connections.
  SilentSocket stale(dir_ / "stale-bus");
  ASSERT_TRUE(stale.ok());
  FakeUser desktop_client(desktop_.display());
  ASSERT_TRUE(desktop_client.ok());
  desktop_client.set_root_text("AT_SPI_BUS", "unix:path=" + (dir_ / "stale-bus").string());
  ASSERT_TRUE(workspace_->activate(window.pid()));
  AtspiAccessibility accessibility([this]() -> std::optional<int32_t> {
    auto front = workspace_->frontmost_app();
    return front ? std::optional<int32_t>(front->pid) : std::nullopt;
  }, 1000ms);
  std::optional<FocusedElement> element;
  for (int i = 0; i < 500 && !(element && element->role == "AXTextField"); ++i) {
    element = accessibility.focused_element();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(element.has_value());
  EXPECT_EQ(element->role, std::optional<std::string>("AXTextField"));
  EXPECT_EQ(element->editable, std::optional<bool>(true));
  // Named for libatspi, which would otherwise take the root window's.
  ASSERT_NE(std::getenv("AT_SPI_BUS_ADDRESS"), nullptr);
  EXPECT_EQ(std::string(std::getenv("AT_SPI_BUS_ADDRESS")), real_bus);
}

TEST(AtspiWithoutBus, AStaleBusOnTheRootWindowAndNoLauncherLeaveTheElementUnknown) {
  TempDir dir;
  DesktopSession desktop(dir.path());
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  orvix::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  orvix::testing::ScopedEnv a11y("AT_SPI_BUS_ADDRESS", std::nullopt);
  SilentSocket stale(dir / "stale-bus");
  ASSERT_TRUE(stale.ok());
  FakeUser desktop_client(desktop.display());
  ASSERT_TRUE(desktop_client.ok());
  desktop_client.set_root_text("AT_SPI_BUS", "unix:path=" + (dir / "stale-bus").string());
  AtspiAccessibility accessibility([] { return std::optional<int32_t>(::getpid()); }, 300ms);
  // Asked again and again, it neither waits on the stale bus nor lets libatspi give up on it.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(accessibility.focused_element(), std::nullopt);
  EXPECT_EQ(std::getenv("AT_SPI_BUS_ADDRESS"), nullptr);
}

TEST(AtspiWithoutBus, TheElementIsUnknown) {
  TempDir dir;
  DesktopSession desktop(dir.path());
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  orvix::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  orvix::testing::ScopedEnv a11y("AT_SPI_BUS_ADDRESS", "unix:path=" + (dir / "no-a11y-bus").string());
  AtspiAccessibility accessibility([] { return std::optional<int32_t>(::getpid()); });
  EXPECT_EQ(accessibility.focused_element(), std::nullopt);
  EXPECT_EQ(accessibility.focused_app_pid(), std::optional<int32_t>(::getpid()));
}

#endif  // ORVIX_HAVE_ATSPI
#endif  // ORVIX_HAVE_X11

}  // namespace
}  // namespace orvix::platform
