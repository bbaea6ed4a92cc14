/*
 * Works directly on the RGBA bytes to prepare icon pictures: recolouring a mask, halving a picture
 * and reordering its channels. The functions keep no state and return a new image or buffer, so
 * they can be chained in the order the caller needs. Sizes are checked before pixels are addressed
 * by width and height.
 */
#include "shell/tray_image.h"

#include <algorithm>
#include <cmath>

namespace quorlan::shell {

namespace {

// Unlike is_consistent, this accepts a 0 x 0 image without bytes.
bool consistent(const RgbaImage& image) {
  return image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4;
}

// Rounds, then clamps before narrowing: 0.5 gives 127.5 and so 128, while 1.2 gives 306 and so
// 255.
std::uint8_t channel(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value * 255.0), 0L, 255L));
}

}  // namespace

RgbaImage tint_template(RgbaImage image, const Tint& tint) {
  const std::uint8_t r = channel(tint.red), g = channel(tint.green), b = channel(tint.blue);
  const double alpha = std::clamp(tint.alpha, 0.0, 1.0);
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    image.rgba[i] = r;
    image.rgba[i + 1] = g;
    image.rgba[i + 2] = b;
    // The cast drops the fraction: alpha 255 at a tint of 0.5 becomes 127.
    image.rgba[i + 3] = static_cast<std::uint8_t>(image.rgba[i + 3] * alpha);
  }
  return image;
}

RgbaImage half_size(const RgbaImage& image) {
  if (!consistent(image) || image.width < 2 || image.height < 2) return image;
  RgbaImage half{image.width / 2, image.height / 2, {}};
  half.rgba.resize(static_cast<std::size_t>(half.width) * half.height * 4);
  for (std::uint32_t y = 0; y < half.height; ++y) {
    for (std::uint32_t x = 0; x < half.width; ++x) {
      double sum[3] = {0, 0, 0};
      double alpha = 0;
      for (std::uint32_t dy = 0; dy < 2; ++dy) {
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
          const std::size_t at =
              (static_cast<std::size_t>(2 * y + dy) * image.width + 2 * x + dx) * 4;
          const double a = image.rgba[at + 3];
          // Weighting keeps transparent pixels from darkening edges: one opaque red pixel among
          // three clear ones gives 65025 / 255 = 255 red, with alpha 255 / 4 rounded to 64.
          for (int c = 0; c < 3; ++c) sum[c] += image.rgba[at + c] * a;
          alpha += a;
        }
      }
      const std::size_t out = (static_cast<std::size_t>(y) * half.width + x) * 4;
      for (int c = 0; c < 3; ++c) {
        // A fully transparent block has no weight to divide by and becomes black.
        half.rgba[out + c] = alpha > 0 ? static_cast<std::uint8_t>(std::lround(sum[c] / alpha)) : 0;
      }
      half.rgba[out + 3] = static_cast<std::uint8_t>(std::lround(alpha / 4));
    }
  }
  return half;
}

std::vector<std::uint8_t> argb32_network_order(const RgbaImage& image) {
  if (!consistent(image)) return {};
  std::vector<std::uint8_t> argb(image.rgba.size());
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    argb[i] = image.rgba[i + 3];
    argb[i + 1] = image.rgba[i];
    argb[i + 2] = image.rgba[i + 1];
    argb[i + 3] = image.rgba[i + 2];
  }
  return argb;
}

}  // namespace quorlan::shell
