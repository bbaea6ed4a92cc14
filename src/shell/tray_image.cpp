/*
 * Colour and pixel arithmetic for tray icons, with no state kept between calls. One group of
 * functions finds a colour or picks a tint that stands out from a background; the other recolours,
 * shrinks or reorders the image itself. Tints hold fractions of 1, and channel() turns their
 * colours into bytes. An image whose byte count does not match its size yields an empty result, or
 * comes back unchanged from half_size(); tint_template() makes no such check.
 */
#include "shell/tray_image.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace quorlan::shell {

namespace {

// Unlike is_consistent(), this accepts a 0 x 0 image without pixels.
bool consistent(const RgbaImage& image) {
  return image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4;
}

std::uint8_t channel(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value * 255.0), 0L, 255L));
}

// Undoes the sRGB transfer curve, since luminance must be summed from linear light.
double linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const Tint& c) {
  return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

}  // namespace

std::optional<Tint> tray_hint_foreground(std::span<const unsigned long> values) {
  if (values.size() < 3) return std::nullopt;
  // unsigned long can hold more than 16 bits, so larger values are capped to keep the result
  // within 1.
  const auto unit = [](unsigned long v) { return std::min(v, 65535UL) / 65535.0; };
  return Tint{unit(values[0]), unit(values[1]), unit(values[2]), 1.0};
}

std::optional<Tint> dominant_colour(const RgbaImage& image) {
  if (!consistent(image)) return std::nullopt;
  struct Group {
    std::size_t count = 0;
    double sum[3] = {0, 0, 0};
  };
  std::map<unsigned, Group> groups;
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    if (image.rgba[i + 3] < 255) continue;
    // The top four bits of each channel form the key: (200, 100, 50) gives 12, 6, 3, so 0xC63.
    const unsigned key =
        (image.rgba[i] >> 4) << 8 | (image.rgba[i + 1] >> 4) << 4 | (image.rgba[i + 2] >> 4);
    Group& group = groups[key];
    ++group.count;
    for (int c = 0; c < 3; ++c) group.sum[c] += image.rgba[i + c];
  }
  const Group* best = nullptr;
  for (const auto& [key, group] : groups) {
    // On a tie the lowest key wins, because the map is ordered and the comparison strict.
    if (best == nullptr || group.count > best->count) best = &group;
  }
  if (best == nullptr) return std::nullopt;
  const double n = static_cast<double>(best->count) * 255.0;
  return Tint{best->sum[0] / n, best->sum[1] / n, best->sum[2] / n, 1.0};
}

double contrast_ratio(const Tint& a, const Tint& b) {
  const double la = luminance(a), lb = luminance(b);
  // The 0.05 keeps the divisor above zero for black: white on black gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Tint tint_on_background(const Tint& preferred, const Tint& background) {
  if (contrast_ratio(preferred, background) >= 3.0) return preferred;
  const Tint light{0.95, 0.95, 0.95, 1.0}, dark{0.13, 0.13, 0.13, 1.0};
  return contrast_ratio(light, background) >= contrast_ratio(dark, background) ? light : dark;
}

RgbaImage tint_template(RgbaImage image, const Tint& tint) {
  const std::uint8_t r = channel(tint.red), g = channel(tint.green), b = channel(tint.blue);
  const double alpha = std::clamp(tint.alpha, 0.0, 1.0);
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    image.rgba[i] = r;
    image.rgba[i + 1] = g;
    image.rgba[i + 2] = b;
    // Truncates rather than rounds: 255 at half alpha becomes 127.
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
          // Weighting by alpha keeps the hidden colour of transparent pixels out of the edges: one
          // opaque white pixel beside three clear ones stays white, with alpha 255 / 4, rounded to
          // 64.
          for (int c = 0; c < 3; ++c) sum[c] += image.rgba[at + c] * a;
          alpha += a;
        }
      }
      const std::size_t out = (static_cast<std::size_t>(y) * half.width + x) * 4;
      for (int c = 0; c < 3; ++c) {
        // A fully transparent block has no weight to divide by, so its colour is set to black.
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
