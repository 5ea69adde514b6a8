// The X11 transports into a real GTK entry on a private Xvfb: typing a 200-character mixed-script
// text through XTest (characters the keymap lacks go through borrowed keycodes), and the paste
// path (the CLIPBOARD written and served, then Ctrl+V). Each run waits until the entry holds the
// whole text, so the figures are what a user would see.
#include <benchmark/benchmark.h>

#if defined(ORVIX_HAVE_X11) && defined(ORVIX_TEST_WINDOW_BIN)

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/unicode.h"
#include "platform/linux/x11_key_tap.h"
#include "platform/linux/x11_pasteboard.h"
#include "platform/linux/x11_workspace.h"
#include "support/desktop_session.h"
#include "support/test_window.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvix;

// 200 characters: Latin with accents, Cyrillic, Greek, CJK, an emoji, digits and punctuation.
const std::string& mixed_text() {
  static const std::string text = [] {
    const std::string pieces = "Grüße aus Köln, Привет мир! Καλημέρα. 你好，世界。café €42 👋 naïve façade; Добрый день ";
    std::string out;
    while (base::char_count(out) < 200) out += pieces;
    return base::take_chars(out, 200);
  }();
  return text;
}

std::u16string utf16(const std::string& text) {
  std::u16string out;
  for (size_t at = 0; at < text.size();) {
    const char32_t c = base::next_char(text, at);
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Xvfb, the entry window with the focus, and the backends.
struct Desk {
  orvix::testing::TempDir dir;
  orvix::testing::DesktopSession desktop{dir.path()};
  std::unique_ptr<orvix::testing::TestWindow> window;
  std::shared_ptr<platform::X11KeyTap> tap;
  std::shared_ptr<platform::X11Pasteboard> pasteboard;
  std::string error;

  Desk() {
    if (!desktop.ready()) {
      error = desktop.error();
      return;
    }
    auto opened = platform::X11KeyTap::open();
    auto board = platform::X11Pasteboard::open();
    auto workspace = platform::X11Workspace::open();
    if (!opened || !board || !workspace) {
      error = "cannot open the X11 backends";
      return;
    }
    tap = *opened;
    pasteboard = *board;
    window = std::make_unique<orvix::testing::TestWindow>(dir.path(), orvix::testing::TestWindow::Kind::entry, "Bench");
    if (!window->ready() || !(*workspace)->activate(window->pid())) {
      error = "the test window did not start";
      return;
    }
    for (int i = 0; i < 200; ++i) {
      auto front = (*workspace)->frontmost_app();
      if (front && front->pid == window->pid()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error = "the test window did not get the focus";
  }

  // Empties the entry: select all, delete.
  bool clear() {
    platform::KeyChord all{true, false, false, false, "KeyA"};
    platform::KeyChord erase{false, false, false, false, "Backspace"};
    if (!tap->post_key_chord(all) || !tap->post_key_chord(erase)) return false;
    return window->wait_for_text("").empty();
  }
};

void BM_X11TypeMixedScript(benchmark::State& state) {
  Desk desk;
  if (!desk.error.empty()) {
    state.SkipWithError(desk.error.c_str());
    return;
  }
  const std::string& expected = mixed_text();
  const std::u16string text = utf16(expected);
  double call_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!desk.clear()) {
      state.SkipWithError("the entry could not be cleared");
      return;
    }
    desk.tap->restore_keymap_now();
    state.ResumeTiming();
    const auto started = Clock::now();
    if (!desk.tap->post_unicode(text, std::nullopt)) {
      state.SkipWithError("typing failed");
      return;
    }
    call_seconds += std::chrono::duration<double>(Clock::now() - started).count();
    const std::string arrived = desk.window->wait_for_text(expected, std::chrono::seconds(30));
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    if (arrived != expected) {
      const std::string why = "the entry did not receive the text; it holds: " + arrived;
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(took);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["chars"] = 200;
  state.counters["chars_per_s"] = benchmark::Counter(200 * runs, benchmark::Counter::kIsRate);
  state.counters["server_accepted_chars_per_s"] = 200 * runs / call_seconds;
  state.SetLabel("200 mixed-script chars typed into a GTK entry; chars_per_s until the entry holds them all");
}
BENCHMARK(BM_X11TypeMixedScript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_X11PastePath(benchmark::State& state) {
  Desk desk;
  if (!desk.error.empty()) {
    state.SkipWithError(desk.error.c_str());
    return;
  }
  const std::string& expected = mixed_text();
  for (auto _ : state) {
    state.PauseTiming();
    if (!desk.clear()) {
      state.SkipWithError("the entry could not be cleared");
      return;
    }
    state.ResumeTiming();
    const auto started = Clock::now();
    if (!desk.pasteboard->write_text(expected) || !desk.tap->post_key_chord(desk.tap->paste_chord())) {
      state.SkipWithError("pasting failed");
      return;
    }
    const std::string arrived = desk.window->wait_for_text(expected, std::chrono::seconds(30));
    if (arrived != expected) {
      state.SkipWithError("the entry did not receive the text");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
  state.SetLabel("clipboard write + Ctrl+V until a GTK entry holds the same 200 chars");
}
BENCHMARK(BM_X11PastePath)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

#endif
