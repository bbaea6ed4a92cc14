// Pictures for status-bar icons: template tinting and the pixel layouts
// status bars take.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/shell.h"

namespace quorlan::shell {

struct Tint {
  double red = 0, green = 0, blue = 0, alpha = 1;  // 0..1
};

// A template image (a mask) in the tint's colour: every pixel takes the tint's
// colour, its alpha scaled by the tint's alpha.
RgbaImage tint_template(RgbaImage image, const Tint& tint);

// The image at half its size (each 2 x 2 block averaged, weighted by alpha);
// odd sizes drop the last row or column. An image below 2 x 2 is returned as is.
RgbaImage half_size(const RgbaImage& image);

// ARGB32 in network byte order (A, R, G, B per pixel, row by row), the layout
// of a StatusNotifierItem icon pixmap. Empty when the image is inconsistent.
std::vector<std::uint8_t> argb32_network_order(const RgbaImage& image);

}  // namespace quorlan::shell
