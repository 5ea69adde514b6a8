#include "app/favicon.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace orvix::app {

namespace {

void put16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8);
}

void put32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

// The image scaled to size × size by averaging the source pixels under each target pixel, with
// colours weighted by their alpha so that transparent edges do not darken; RGBA rows, top first.
std::vector<uint8_t> scaled(const platform::Image& image, uint32_t size) {
  std::vector<uint8_t> out(size_t{size} * size * 4);
  for (uint32_t y = 0; y < size; ++y) {
    const uint32_t y0 = y * image.height / size;
    const uint32_t y1 = std::max(y0 + 1, (y + 1) * image.height / size);
    for (uint32_t x = 0; x < size; ++x) {
      const uint32_t x0 = x * image.width / size;
      const uint32_t x1 = std::max(x0 + 1, (x + 1) * image.width / size);
      std::array<double, 4> sum{};
      for (uint32_t sy = y0; sy < y1; ++sy) {
        for (uint32_t sx = x0; sx < x1; ++sx) {
          const uint8_t* p = &image.rgba[(size_t{sy} * image.width + sx) * 4];
          const double alpha = p[3];
          sum[0] += p[0] * alpha;
          sum[1] += p[1] * alpha;
          sum[2] += p[2] * alpha;
          sum[3] += alpha;
        }
      }
      uint8_t* q = &out[(size_t{y} * size + x) * 4];
      const double count = double(x1 - x0) * double(y1 - y0);
      for (int c = 0; c < 3; ++c) q[c] = sum[3] > 0 ? static_cast<uint8_t>(sum[c] / sum[3] + 0.5) : 0;
      q[3] = static_cast<uint8_t>(sum[3] / count + 0.5);
    }
  }
  return out;
}

// One icon image: a bitmap header, BGRA rows from the bottom up, and an all-clear AND mask.
std::string bitmap(const std::vector<uint8_t>& rgba, uint32_t size) {
  std::string out;
  const uint32_t mask_row = ((size + 31) / 32) * 4;
  put32(out, 40);
  put32(out, size);
  put32(out, size * 2);  // the colour rows and the mask rows
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, size * size * 4 + mask_row * size);
  for (int i = 0; i < 4; ++i) put32(out, 0);
  for (uint32_t row = size; row-- > 0;) {
    for (uint32_t x = 0; x < size; ++x) {
      const uint8_t* p = &rgba[(size_t{row} * size + x) * 4];
      out += static_cast<char>(p[2]);
      out += static_cast<char>(p[1]);
      out += static_cast<char>(p[0]);
      out += static_cast<char>(p[3]);
    }
  }
  out.append(size_t{mask_row} * size, '\0');
  return out;
}

}  // namespace

std::string icon_file(const platform::Image& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t{image.width} * image.height * 4) return {};
  constexpr std::array<uint32_t, 2> kSizes = {32, 64};
  std::vector<std::string> images;
  for (uint32_t size : kSizes) images.push_back(bitmap(scaled(image, size), size));

  std::string out;
  put16(out, 0);
  put16(out, 1);  // an icon
  put16(out, static_cast<uint16_t>(images.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    out += static_cast<char>(kSizes[i]);
    out += static_cast<char>(kSizes[i]);
    out += '\0';  // no palette
    out += '\0';
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<uint32_t>(images[i].size()));
    put32(out, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const auto& data : images) out += data;
  return out;
}

}  // namespace orvix::app
