#include "core/controller/tray_icons.h"

#include <cmath>
#include <functional>

namespace orvix::core::controller {

namespace {

constexpr uint32_t kSize = 64;

platform::Image draw(const std::function<bool(double x, double y)>& inside, platform::Rgba color) {
  platform::Image image{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4, 0)};
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      if (!inside(x + 0.5 - kSize / 2.0, y + 0.5 - kSize / 2.0)) continue;
      uint8_t* pixel = &image.rgba[(y * kSize + x) * 4];
      pixel[0] = color.r;
      pixel[1] = color.g;
      pixel[2] = color.b;
      pixel[3] = color.a;
    }
  }
  return image;
}

}  // namespace

const TrayIcon& tray_icon_for_state(AppState state) {
  static const TrayIcon idle{draw(
                                 [](double x, double y) {
                                   const bool capsule = std::abs(x) <= 8 && std::abs(y + 6) <= 16 &&
                                                        (std::abs(y + 6) <= 8 || std::hypot(x, std::abs(y + 6) - 8) <= 8);
                                   const bool stand = std::abs(x) <= 2 && y >= 16 && y <= 26;
                                   const bool base = std::abs(x) <= 10 && y >= 24 && y <= 27;
                                   return capsule || stand || base;
                                 },
                                 {0, 0, 0, 255}),
                             true};
  static const TrayIcon listening{draw([](double x, double y) { return std::hypot(x, y) <= 22; }, {229, 57, 53, 255}),
                                  false};
  static const TrayIcon processing{draw(
                                       [](double x, double y) {
                                         const double r = std::hypot(x, y);
                                         return r <= 24 && r >= 14;
                                       },
                                       {255, 179, 0, 255}),
                                   false};
  switch (state) {
    case AppState::Idle: return idle;
    case AppState::Listening: return listening;
    case AppState::Processing:
    case AppState::Correcting: return processing;
  }
  return idle;
}

}  // namespace orvix::core::controller
