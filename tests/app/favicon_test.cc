#include "app/favicon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/app_context.h"

namespace orvix::app {
namespace {

uint32_t u32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}
uint16_t u16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

TEST(Favicon, AnIconFileOfTwoBitmapsScaledFromTheImage) {
  // 4 × 4: the top half opaque red, the bottom half fully transparent.
  platform::Image image{4, 4, {}};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      bool top = y < 2;
      image.rgba.insert(image.rgba.end(), {uint8_t(top ? 255 : 0), 0, 0, uint8_t(top ? 255 : 0)});
    }
  }
  std::string icon = icon_file(image);
  ASSERT_GE(icon.size(), 6u + 32u);
  EXPECT_EQ(u16(icon, 0), 0);
  EXPECT_EQ(u16(icon, 2), 1);
  ASSERT_EQ(u16(icon, 4), 2);
  for (int i = 0; i < 2; ++i) {
    const size_t entry = 6 + 16 * i;
    const uint32_t size = i == 0 ? 32 : 64;
    EXPECT_EQ(static_cast<uint8_t>(icon[entry]), size);
    EXPECT_EQ(u16(icon, entry + 6), 32);  // bits per pixel
    const uint32_t length = u32(icon, entry + 8);
    const uint32_t offset = u32(icon, entry + 12);
    ASSERT_LE(offset + length, icon.size());
    EXPECT_EQ(length, 40 + size * size * 4 + ((size + 31) / 32) * 4 * size);
    EXPECT_EQ(u32(icon, offset), 40u);
    EXPECT_EQ(u32(icon, offset + 4), size);
    EXPECT_EQ(u32(icon, offset + 8), size * 2);
    // Rows go from the bottom up: the first row is clear, the last one red (BGRA).
    const size_t pixels = offset + 40;
    EXPECT_EQ(static_cast<uint8_t>(icon[pixels + 3]), 0);
    const size_t top_row = pixels + size_t{size - 1} * size * 4;
    EXPECT_EQ(static_cast<uint8_t>(icon[top_row + 2]), 255);  // red
    EXPECT_EQ(static_cast<uint8_t>(icon[top_row + 0]), 0);    // blue
    EXPECT_EQ(static_cast<uint8_t>(icon[top_row + 3]), 255);  // alpha
  }
}

TEST(Favicon, TheWindowIconMakesOneAndAnEmptyImageNone) {
  auto pixels = default_window_icon_pixels();
  platform::Image window_icon{kDefaultWindowIconSize, kDefaultWindowIconSize, {pixels.begin(), pixels.end()}};
  EXPECT_FALSE(icon_file(window_icon).empty());
  EXPECT_TRUE(icon_file(platform::Image{}).empty());
  EXPECT_TRUE(icon_file(platform::Image{2, 2, {1, 2, 3}}).empty());
}

}  // namespace
}  // namespace orvix::app
