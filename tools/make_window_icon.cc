// Draws the application's default window icon, 1024 x 1024 RGBA with straight alpha, and writes
// its raw pixels to the file named on the command line: a rounded square in the brand pink with
// a white microphone. Shapes are signed-distance fields, so edges come out anti-aliased.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr int kSize = 1024;

struct Vec {
  double x, y;
};

double length(Vec v) { return std::hypot(v.x, v.y); }

double rounded_box(Vec p, Vec center, Vec half, double radius) {
  Vec q{std::abs(p.x - center.x) - (half.x - radius), std::abs(p.y - center.y) - (half.y - radius)};
  Vec outside{std::max(q.x, 0.0), std::max(q.y, 0.0)};
  return length(outside) + std::min(std::max(q.x, q.y), 0.0) - radius;
}

double segment(Vec p, Vec a, Vec b, double radius) {
  Vec pa{p.x - a.x, p.y - a.y};
  Vec ba{b.x - a.x, b.y - a.y};
  double h = std::clamp((pa.x * ba.x + pa.y * ba.y) / (ba.x * ba.x + ba.y * ba.y), 0.0, 1.0);
  return length(Vec{pa.x - ba.x * h, pa.y - ba.y * h}) - radius;
}

// The lower half of a ring with round ends.
double lower_arc(Vec p, Vec center, double radius, double thickness) {
  if (p.y >= center.y) return std::abs(length(Vec{p.x - center.x, p.y - center.y}) - radius) - thickness / 2;
  double left = length(Vec{p.x - (center.x - radius), p.y - center.y});
  double right = length(Vec{p.x - (center.x + radius), p.y - center.y});
  return std::min(left, right) - thickness / 2;
}

double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

uint8_t channel(double value) { return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 255.0))); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.rgba\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(kSize) * kSize * 4);
  const Vec center{512, 512};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      Vec p{x + 0.5, y + 0.5};
      double shape = coverage(rounded_box(p, center, Vec{412, 412}, 186));
      // Brand pink at the top to a deeper magenta at the bottom.
      double t = std::clamp((p.y - 100) / 824.0, 0.0, 1.0);
      double r = 255 + (176 - 255) * t;
      double g = 87 + (32 - 87) * t;
      double b = 192 + (150 - 192) * t;

      double glyph = std::max({
          coverage(segment(p, Vec{512, 330}, Vec{512, 500}, 92)),  // capsule
          coverage(lower_arc(p, Vec{512, 500}, 168, 40)),          // holder
          coverage(segment(p, Vec{512, 668}, Vec{512, 770}, 20)),  // stem
          coverage(segment(p, Vec{422, 778}, Vec{602, 778}, 22)),  // base
      });
      r += (255 - r) * glyph;
      g += (255 - g) * glyph;
      b += (255 - b) * glyph;

      uint8_t* px = &pixels[(static_cast<size_t>(y) * kSize + x) * 4];
      px[0] = channel(r);
      px[1] = channel(g);
      px[2] = channel(b);
      px[3] = channel(255 * shape);
    }
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
