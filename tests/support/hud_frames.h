// The HUD's frames as the screen shows them, for tests of the real program on a private X
// desktop painted in kDesktopColour: a dictation's frames from the press of its hold chord, what
// a frame's pixels show (the error pill's icon and text, the processing sweep, nothing drawn
// yet), the still part of a dictation's HUD, and what of a frame lies outside the pill's outline.
#pragma once

// Before X11's headers, whose macros (None, Status) would break what it includes.
#include "support/x11_screen.h"

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "support/x11_fake_user.h"

namespace orvix::testing {

// The desktop's colour behind the HUD: no window of the app draws it.
inline constexpr uint32_t kDesktopColour = 0x3060a0;

// A frame of the HUD on the screen: where (x, y, width, height), its pixels (0xRRGGBB, row by
// row) and, where the test keeps it, the app's log as it was then.
struct HudFrame {
  std::array<int, 4> area;
  std::vector<uint32_t> pixels;
  std::string log;
};

// What the pixels of the HUD's error pill show: its warning icon (the destructive red) and its
// light text.
struct PillLook {
  size_t red = 0;
  size_t light = 0;
  bool corners_show_desktop = false;
};

inline PillLook look_at(const std::vector<uint32_t>& pixels, int width, int height) {
  PillLook look;
  for (uint32_t p : pixels) {
    const int r = static_cast<int>(p >> 16);
    const int g = static_cast<int>((p >> 8) & 0xff);
    const int b = static_cast<int>(p & 0xff);
    if (r > 150 && g < 120 && b < 120) ++look.red;
    if (r > 140 && g > 140 && b > 140) ++look.light;
  }
  if (width > 0 && height > 0 && pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height)) {
    const auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; };
    look.corners_show_desktop = at(0, 0) == kDesktopColour && at(width - 1, 0) == kDesktopColour &&
                                at(0, height - 1) == kDesktopColour && at(width - 1, height - 1) == kDesktopColour;
  }
  return look;
}

inline PillLook look_at(const HudFrame& frame) { return look_at(frame.pixels, frame.area[2], frame.area[3]); }

// Pixels of the processing pill's sweep: warm, amber-like.
inline size_t warm_pixels(const std::vector<uint32_t>& pixels) {
  return static_cast<size_t>(std::count_if(pixels.begin(), pixels.end(), [](uint32_t p) {
    const int r = static_cast<int>(p >> 16);
    const int g = static_cast<int>((p >> 8) & 0xff);
    const int b = static_cast<int>(p & 0xff);
    return r > b + 40 && g > b + 20;
  }));
}

// A frame with nothing drawn in it: every pixel the same (the desktop where the window shows
// nothing of its own yet, or a view's black where nothing is composited).
inline bool blank(const HudFrame& frame) {
  return std::all_of(frame.pixels.begin(), frame.pixels.end(), [&](uint32_t p) { return p == frame.pixels.front(); });
}

inline void press_hold_chord(FakeUser& user) { user.press({XK_Control_L, XK_Shift_L}, XK_space); }
inline void release_hold_chord(FakeUser& user) { user.release({XK_Control_L, XK_Shift_L}, XK_space); }

// The hold hotkey's chord pressed and held (its release would take the HUD away), and the HUD's
// first frame on the screen, taken as soon as the window is there, with the log as it was then;
// none when the HUD never came up.
inline std::optional<HudFrame> press_for_first_frame(X11Screen& screen, Window hud, FakeUser& user,
                                                     const std::function<std::string()>& log) {
  using namespace std::chrono_literals;
  press_hold_chord(user);
  std::optional<std::array<int, 4>> area;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!(area = screen.on_screen(hud)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  std::optional<HudFrame> frame;
  if (area) frame = HudFrame{*area, screen.pixels(*area), log()};
  release_hold_chord(user);
  return frame;
}

// A frame of a dictation with its time after the press, and where the HUD's window was in it
// (the frame may take in more of the screen around it).
struct TimedFrame {
  HudFrame frame;
  std::chrono::milliseconds after_press;
  std::array<int, 4> window;
};

// The area `margin` pixels wider on every side, held to the screen.
inline std::array<int, 4> grown_on_screen(const std::array<int, 4>& area, int margin, int screen_width,
                                          int screen_height) {
  const int left = std::max(0, area[0] - margin);
  const int top = std::max(0, area[1] - margin);
  const int right = std::min(screen_width, area[0] + area[2] + margin);
  const int bottom = std::min(screen_height, area[1] + area[3] + margin);
  return {left, top, right - left, bottom - top};
}

// A dictation held until its HUD has shown a drawn frame for a second (the user speaks), with
// every frame on the screen from the press of its chord until the HUD has gone again, at most for
// a minute: the HUD's window and `margin` pixels of the screen around it. A busy machine may
// take long to draw the first frame: the chord is held until a second after it, however late.
inline std::vector<TimedFrame> frames_from_the_press(X11Screen& screen, Window hud, FakeUser& user, int margin = 0) {
  using namespace std::chrono_literals;
  std::vector<TimedFrame> frames;
  const auto [screen_width, screen_height] = screen.size();
  const auto pressed = std::chrono::steady_clock::now();
  press_hold_chord(user);
  std::optional<std::chrono::steady_clock::time_point> drawn;
  bool held = true;
  while (std::chrono::steady_clock::now() < pressed + 60s) {
    const auto now = std::chrono::steady_clock::now();
    const auto window = screen.on_screen(hud);
    if (!window && !held) break;
    // Taken while the HUD was on the screen: it still is, where it was, once they are read.
    if (window) {
      const auto area = grown_on_screen(*window, margin, screen_width, screen_height);
      auto pixels = screen.pixels(area);
      if (screen.on_screen(hud) == window && !pixels.empty()) {
        TimedFrame timed{HudFrame{area, std::move(pixels), {}},
                         std::chrono::duration_cast<std::chrono::milliseconds>(now - pressed), *window};
        if (!drawn && !blank(timed.frame)) drawn = now;
        frames.push_back(std::move(timed));
      }
    }
    if (held && drawn && now - *drawn >= 1s) {
      release_hold_chord(user);
      held = false;
    }
    std::this_thread::sleep_for(2ms);
  }
  if (held) release_hold_chord(user);
  return frames;
}

// Every frame of the HUD's window on the screen from now until the native panel has been hidden
// `hides` times in all (the log's count), at most for 20 s.
inline std::vector<HudFrame> frames_until_hidden(X11Screen& screen, Window hud, size_t hides,
                                                 const std::function<std::string()>& log) {
  using namespace std::chrono_literals;
  std::vector<HudFrame> frames;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline && occurrences(log(), "native-hud: hide_panel end") < hides) {
    if (auto area = screen.on_screen(hud)) frames.push_back(HudFrame{*area, screen.pixels(*area), {}});
    std::this_thread::sleep_for(2ms);
  }
  return frames;
}

// How wide the pill shows on the screen: the window's pixels that are not the desktop, in a row
// through the lower middle of every pill (each sits at the panel's bottom centre).
inline int shown_pill_width(const std::vector<uint32_t>& pixels, int width, int height) {
  const int row = height - 20;
  if (row < 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) return 0;
  const auto begin = pixels.begin() + static_cast<ptrdiff_t>(row) * width;
  return static_cast<int>(std::count_if(begin, begin + width, [](uint32_t p) { return p != kDesktopColour; }));
}

// The HUD of a dictation as every frame of it shows it on the screen, outside the box where its
// level meter moves: what is there in one frame is there in all of them.
struct StillHud {
  HudFrame look;
  // The box where the meter moves, [left, right) x [top, bottom) in the HUD's window.
  std::array<int, 4> moving{0, 0, 0, 0};
};

// The meter is the pill's width but for its border and padding, and 28 px tall in a medium HUD
// (the listening bars a little less, the processing sweep all of it); where a dictation's frames
// differ tells its centre line.
inline StillHud still_hud(std::vector<TimedFrame> frames) {
  std::erase_if(frames, [](const TimedFrame& timed) { return blank(timed.frame); });
  if (frames.empty()) return {};
  StillHud still{frames.front().frame, {}};
  const auto& [area, pixels, unused] = still.look;
  const auto at = [&](int x, int y) { return static_cast<size_t>(y) * static_cast<size_t>(area[2]) + static_cast<size_t>(x); };
  // The pill: what is not the corner's (the desktop, or a window's black around its pill).
  int pill_left = area[2];
  int pill_right = 0;
  for (int y = 0; y < area[3]; ++y) {
    for (int x = 0; x < area[2]; ++x) {
      if (pixels[at(x, y)] == pixels.front()) continue;
      pill_left = std::min(pill_left, x);
      pill_right = std::max(pill_right, x + 1);
    }
  }
  int top = area[3];
  int bottom = 0;
  for (const auto& timed : frames) {
    if (timed.frame.area != area) continue;
    for (int y = 0; y < area[3]; ++y) {
      for (int x = 0; x < area[2]; ++x) {
        if (timed.frame.pixels[at(x, y)] == pixels[at(x, y)]) continue;
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
      }
    }
  }
  if (top >= bottom) return still;
  const int centre = (top + bottom) / 2;
  still.moving = {pill_left + 6, pill_right - 6, centre - 16, centre + 16};
  return still;
}

// The pixels of a frame that differ from the still HUD's outside its moving box; all of them when
// the frame is not the HUD's whole window where the still one is.
inline size_t differences(const StillHud& still, const HudFrame& frame) {
  const auto& [area, pixels, unused] = still.look;
  if (frame.area != area || frame.pixels.size() != pixels.size()) return pixels.size();
  const auto [left, right, top, bottom] = still.moving;
  size_t count = 0;
  for (int y = 0; y < area[3]; ++y) {
    for (int x = 0; x < area[2]; ++x) {
      if (x >= left && x < right && y >= top && y < bottom) continue;
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(area[2]) + static_cast<size_t>(x);
      if (frame.pixels[at] != pixels[at]) ++count;
    }
  }
  return count;
}

// A pill's outline on the screen: a rectangle with round corners, in screen pixels.
struct PillOutline {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double radius = 0;

  // How far the pixel's centre lies outside the outline (0 inside or on it).
  double distance_outside(int px, int py) const {
    const double cx = px + 0.5;
    const double cy = py + 0.5;
    const double r = std::min({radius, width / 2, height / 2});
    // The nearest point of the rectangle shrunk by the radius, then the radius around it.
    const double nx = std::clamp(cx, x + r, x + width - r);
    const double ny = std::clamp(cy, y + r, y + height - r);
    return std::max(0.0, std::hypot(cx - nx, cy - ny) - r);
  }
};

// What a frame shows outside the pill's outline that the desktop does not: the number of such
// pixels, and the first of them (x, y in the frame). Within `edge` pixels of the outline any
// colour may show (its anti-aliased edge).
struct BeyondPill {
  size_t pixels = 0;
  int first_x = -1;
  int first_y = -1;
};

inline BeyondPill beyond_pill(const HudFrame& frame, const PillOutline& pill, double edge) {
  BeyondPill beyond;
  const auto& [area, pixels, unused] = frame;
  for (int y = 0; y < area[3]; ++y) {
    for (int x = 0; x < area[2]; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(area[2]) + static_cast<size_t>(x)];
      if (p == kDesktopColour) continue;
      if (pill.distance_outside(area[0] + x, area[1] + y) <= edge) continue;
      if (beyond.pixels++ == 0) {
        beyond.first_x = x;
        beyond.first_y = y;
      }
    }
  }
  return beyond;
}

}  // namespace orvix::testing
