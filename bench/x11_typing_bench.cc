// The X11 transports on a private Xvfb, into real receivers (xterm, the GTK test window's entry,
// a window that reads its keys 150 ms late), with the key tap's grab running and chords reserved
// as in the app. Every figure is from the call until the receiver holds the whole text, checked
// character for character.
// - BM_X11Typing: texts of 72 characters (Latin with accents, Cyrillic, Greek, mixed scripts with
//   emoji), a paragraph of Russian and Greek of 178 with 61 distinct letters outside the layout,
//   300 Russian characters (36 distinct), 300 of many scripts with 70 distinct, 400 with some
//   accented words, and 300 Chinese with 111 distinct (more than the spare keys hold), typed as the
//   app types them (runs of 32 UTF-16 units), each beside ASCII of
//   that length typed in the same rounds: `ms`, `ascii_ms`, `ratio`, `goal_ms` (3 x ASCII + 50 ms)
//   and `within_goal` (1 or 0). `distinct` counts the characters no key of the layout has. Each
//   round starts with the keymap given back, as a new dictation finds it.
// - BM_X11OtherProgramsTypingAfterOurs: `xdotool type --delay 0` of 72 ASCII characters before any
//   text of ours, against the same 2.5 s after our Cyrillic text, and 1 s after it, as the spare
//   keys are given back (`before_ms`, `after_ms`, `ratio`).
// - BM_X11PastePath: the CLIPBOARD written and served, then Ctrl+V, until the entry holds the text.
#include <benchmark/benchmark.h>

#if defined(ORVIX_HAVE_X11) && defined(ORVIX_TEST_WINDOW_BIN)

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "base/unicode.h"
#include "core/text/text_injector.h"
#include "platform/linux/x11_key_tap.h"
#include "platform/linux/x11_pasteboard.h"
#include "platform/linux/x11_workspace.h"
#include "support/desktop_session.h"
#include "support/test_window.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvix;
using namespace std::chrono_literals;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// `pieces` repeated to exactly `length` characters.
std::string sized(const std::string& pieces, size_t length) {
  std::string out;
  while (base::char_count(out) < length) out += pieces;
  return base::take_chars(out, length);
}

struct TextCase {
  const char* name;
  std::string text;
};

constexpr const char* kAsciiPieces = "Please send the quarterly report to the whole team before noon on Friday. ";

// The texts; the first is ASCII, the baseline's kind.
const std::vector<TextCase>& cases() {
  static const std::vector<TextCase> all = {
      {"ascii", sized(kAsciiPieces, 72)},
      {"latin_accents", sized("Déjà vu à l'hôtel: crème brûlée, naïve façade, Grüße aus Köln, año señor. ", 72)},
      {"cyrillic", sized("Сегодня мы обсудим план работы на неделю и распределим задачи команды. ", 72)},
      {"greek", sized("Σήμερα θα συζητήσουμε το σχέδιο της εβδομάδας και τις εργασίες της ομάδας. ", 72)},
      {"mixed_emoji", sized("Привет 👋 Grüße! Καλημέρα κόσμε 😀 你好世界 café ☕ Добрый день 🚀 naïve ok ", 72)},
      {"russian_greek_paragraph",
       sized("Вчера мы обсудили план работы: она едет в город. Γειά σου, κόσμε! Ξεσκεπάζω την ψυχοφθόρα "
             "βδελυγμία. Съешь же эти мягкие булки, да выпей чаю. Καλημέρα σας, φίλοι μου, καλή σας μέρα. ",
             178)},
      {"russian_long",
       sized("Сегодня утром мы обсудили план работы на следующую неделю. Задачи команды распределены, отчёт "
             "будет готов к пятнице, а Юрий проверит итоги. Хорошо, что цифры уже сходятся: шесть этапов из "
             "восьми завершены. ",
             300)},
      {"many_scripts_long",
       sized("Привет всем! Ёлка, щётка, чай и шоколад. Ξέρω ότι η γλώσσα μας είναι δύσκολη: αβγδζθλξπφχψω. "
             "Ça va très bien, naïve façade, Grüße aus Köln — señor Muñoz, ¿qué tal? Съешь же ещё этих мягких "
             "булок. ",
             300)},
      {"long_some_accents",
       sized("Über café notes: the naïve fiancée's soirée, a déjà vu in Zürich, señor Muñoz agreed. ", 400)},
      {"chinese_long",
       sized("今天上午我们讨论了下周的工作计划，并且把团队的任务分配清楚。报告将在星期五之前完成，王经理会检查最后的"
             "结果。大家都同意这个安排，如果有问题请及时联系我。我们还需要准备会议材料、整理客户反馈，并更新项目进度"
             "表。明年春天公司打算在北京和上海各开一家新店，预计招聘三十名员工。",
             300)},
  };
  return all;
}

// The characters of the text that no key of a US layout types.
size_t distinct_outside_layout(const std::string& text) {
  std::vector<char32_t> seen;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = base::next_char(text, pos);
    if (c > 0x7E && std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
  }
  return seen.size();
}

enum class Receiver { xterm, gtk_entry, late_reader };
constexpr const char* kReceiverNames[] = {"xterm", "a GTK entry", "a reader 150 ms late"};

// Xvfb, the receiver with the focus, and the backends; the key tap grabs as the app's does.
struct Desk {
  orvix::testing::TempDir dir;
  orvix::testing::DesktopSession desktop{dir.path()};
  std::unique_ptr<orvix::testing::TestWindow> window;
  std::shared_ptr<platform::X11KeyTap> tap;
  std::shared_ptr<platform::X11Pasteboard> pasteboard;
  std::shared_ptr<platform::X11Workspace> workspace;
  platform::Platform services;
  std::thread grab;
  std::string error;
  // All the receiver has had so far: a terminal and the late reader keep every key, the entry is
  // cleared.
  std::string received;

  Receiver receiver;

  explicit Desk(Receiver kind) : receiver(kind) {
    if (!desktop.ready()) {
      error = desktop.error();
      return;
    }
    auto opened = platform::X11KeyTap::open();
    auto board = platform::X11Pasteboard::open();
    auto work = platform::X11Workspace::open();
    if (!opened || !board || !work) {
      error = "cannot open the X11 backends";
      return;
    }
    tap = *opened;
    pasteboard = *board;
    workspace = *work;
    services.key_tap = tap;
    grab = std::thread([this] { (void)tap->grab([](const platform::KeyEvent&) { return false; }); });
    const std::vector<platform::KeyChord> chords = {{true, true, false, false, "Space"},
                                                    {true, true, false, false, "KeyK"},
                                                    {false, true, true, false, "KeyD"}};
    tap->reserve_chords(chords);
    if (receiver == Receiver::xterm) {
      if (!orvix::testing::TestWindow::have_terminal()) {
        error = "xterm is not installed";
        return;
      }
      window = orvix::testing::TestWindow::terminal(dir.path(), "Bench");
    } else if (receiver == Receiver::late_reader) {
      if (!orvix::testing::TestWindow::have_late_reader()) {
        error = "the late reader is not built";
        return;
      }
      window = orvix::testing::TestWindow::late_reader(dir.path(), "Bench", 150ms);
    } else {
      window = std::make_unique<orvix::testing::TestWindow>(dir.path(), orvix::testing::TestWindow::Kind::entry,
                                                            "Bench");
    }
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
      if (window->ready() && workspace->activate(window->pid())) {
        auto front = workspace->frontmost_app();
        if (front && front->pid == window->pid() && tap->grabbed_chords() == chords) return;
      }
      std::this_thread::sleep_for(10ms);
    }
    error = "the receiver did not start or get the focus";
  }

  ~Desk() {
    if (tap) tap->end_grab();
    if (grab.joinable()) grab.join();
  }

  // Types the text as the app does and waits until it has arrived; the time in ms, or none when
  // something else arrived.
  std::optional<double> type(const std::string& text) {
    const auto started = Clock::now();
    if (!core::text::TextInjector::type_text_with_pacing(services, text, std::nullopt, 32, 0)) return std::nullopt;
    return arrival(text, started);
  }

  // Until the receiver holds what it had and `text` after it, looking every 0.2 ms.
  std::optional<double> arrival(const std::string& text, Clock::time_point started) {
    received += text;
    if (window->wait_for_text(received, 30s, 200us) != received) return std::nullopt;
    return ms_since(started);
  }

  // The keymap given back and the typing's reuse gap over, as the next dictation finds it; an
  // entry emptied, so that each round types into the same short field.
  bool settle() {
    tap->restore_keymap_now();
    std::this_thread::sleep_for(700ms);
    if (receiver != Receiver::gtk_entry) return true;
    const platform::KeyChord all{true, false, false, false, "KeyA"};
    const platform::KeyChord erase{false, false, false, false, "Backspace"};
    if (!tap->post_key_chord(all) || !tap->post_key_chord(erase)) return false;
    received.clear();
    return window->wait_for_text("").empty();
  }
};

std::string describe_miss(Desk& desk) { return "the receiver holds: " + desk.window->text(); }

void BM_X11Typing(benchmark::State& state) {
  const TextCase& text_case = cases()[static_cast<size_t>(state.range(0))];
  const auto receiver = static_cast<Receiver>(state.range(1));
  Desk desk(receiver);
  if (!desk.error.empty()) {
    state.SkipWithError(desk.error.c_str());
    return;
  }
  const std::string& text = text_case.text;
  const std::string ascii = sized(kAsciiPieces, base::char_count(text));
  std::vector<double> times;
  std::vector<double> ascii_times;
  for (auto _ : state) {
    state.PauseTiming();
    if (!desk.settle()) {
      state.SkipWithError("the entry could not be cleared");
      return;
    }
    const auto baseline = desk.type(ascii);
    if (!desk.settle()) {
      state.SkipWithError("the entry could not be cleared");
      return;
    }
    state.ResumeTiming();
    const auto took = desk.type(text);
    if (!baseline || !took) {
      const std::string why = describe_miss(desk);
      state.SkipWithError(why.c_str());
      return;
    }
    ascii_times.push_back(*baseline);
    times.push_back(*took);
    state.SetIterationTime(*took / 1000);
  }
  const double ms = median(times);
  const double ascii_ms = median(ascii_times);
  const double goal_ms = 3 * ascii_ms + 50;
  state.counters["chars"] = static_cast<double>(base::char_count(text));
  state.counters["distinct"] = static_cast<double>(distinct_outside_layout(text));
  state.counters["ms"] = ms;
  state.counters["ascii_ms"] = ascii_ms;
  state.counters["ratio"] = ms / ascii_ms;
  state.counters["goal_ms"] = goal_ms;
  state.counters["within_goal"] = ms <= goal_ms ? 1 : 0;
  state.SetLabel(std::string(text_case.name) + " into " + kReceiverNames[state.range(1)]);
}
BENCHMARK(BM_X11Typing)
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

// xdotool's own typing of ASCII into the terminal: its time until the terminal has it.
std::optional<double> other_program_types(Desk& desk, const std::string& text) {
  base::ProcessSpec command;
  command.argv = {"xdotool", "type", "--delay", "0", text};
  command.timeout = 30s;
  const auto started = Clock::now();
  auto ran = base::run_process(command);
  if (!ran || !ran->success()) return std::nullopt;
  return desk.arrival(text, started);
}

void BM_X11OtherProgramsTypingAfterOurs(benchmark::State& state) {
  if (!base::find_executable("xdotool")) {
    state.SkipWithError("xdotool is not installed");
    return;
  }
  Desk desk(Receiver::xterm);
  if (!desk.error.empty()) {
    state.SkipWithError(desk.error.c_str());
    return;
  }
  const std::string& ascii = cases()[0].text;
  std::vector<double> before;
  for (int i = 0; i < 5; ++i) {
    const auto took = other_program_types(desk, ascii);
    if (!took) {
      state.SkipWithError("xdotool's text did not arrive");
      return;
    }
    before.push_back(*took);
  }
  std::vector<double> after;
  for (auto _ : state) {
    state.PauseTiming();
    const bool ours = desk.type(cases()[2].text).has_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    state.ResumeTiming();
    const auto took = other_program_types(desk, ascii);
    if (!ours || !took) {
      const std::string why = describe_miss(desk);
      state.SkipWithError(why.c_str());
      return;
    }
    after.push_back(*took);
    state.SetIterationTime(*took / 1000);
  }
  state.counters["before_ms"] = median(before);
  state.counters["after_ms"] = median(after);
  state.counters["ratio"] = median(after) / median(before);
  state.SetLabel("xdotool type of 72 ASCII chars into xterm, " + std::to_string(state.range(0)) +
                 " ms after our Cyrillic text vs before any");
}
// 2.5 s after, and 1 s after, when the spare keys are given back.
BENCHMARK(BM_X11OtherProgramsTypingAfterOurs)
    ->Arg(2500)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_X11PastePath(benchmark::State& state) {
  Desk desk(Receiver::gtk_entry);
  if (!desk.error.empty()) {
    state.SkipWithError(desk.error.c_str());
    return;
  }
  const std::string expected = sized("Grüße aus Köln, Привет мир! Καλημέρα. 你好，世界。café €42 👋 naïve; ", 200);
  platform::KeyChord all{true, false, false, false, "KeyA"};
  platform::KeyChord erase{false, false, false, false, "Backspace"};
  for (auto _ : state) {
    state.PauseTiming();
    if (!desk.tap->post_key_chord(all) || !desk.tap->post_key_chord(erase) || !desk.window->wait_for_text("").empty()) {
      state.SkipWithError("the entry could not be cleared");
      return;
    }
    state.ResumeTiming();
    const auto started = Clock::now();
    if (!desk.pasteboard->write_text(expected) || !desk.tap->post_key_chord(desk.tap->paste_chord())) {
      state.SkipWithError("pasting failed");
      return;
    }
    if (desk.window->wait_for_text(expected, 30s, 200us) != expected) {
      state.SkipWithError("the entry did not receive the text");
      return;
    }
    state.SetIterationTime(ms_since(started) / 1000);
  }
  state.SetLabel("clipboard write + Ctrl+V until a GTK entry holds the same 200 chars");
}
BENCHMARK(BM_X11PastePath)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

#endif
