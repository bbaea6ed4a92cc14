// Pictures for status-bar icons: template tinting and the pixel layouts
// status bars take.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "shell/shell.h"

namespace quorlan::shell {

struct Tint {
  double red = 0, green = 0, blue = 0, alpha = 1;  // 0..1
};

// A template image (a mask) in the tint's colour: every pixel takes the tint's
// colour, its alpha scaled by the tint's alpha.
RgbaImage tint_template(RgbaImage image, const Tint& tint);

// The foreground colour a system tray announces in its _NET_SYSTEM_TRAY_COLORS
// hint: twelve 16-bit channels (foreground, error, warning, success; red,
// green, blue each), of which the first three are read. None when fewer than
// three values are given.
std::optional<Tint> tray_hint_foreground(std::span<const unsigned long> values);

// The colour most of the image's opaque pixels have (channels grouped in steps
// of 16, the group's mean taken): a tray's background under a thin icon.
// None when no pixel is opaque or the image is inconsistent.
std::optional<Tint> dominant_colour(const RgbaImage& image);

// WCAG contrast ratio of two colours (1 to 21), alpha ignored.
double contrast_ratio(const Tint& a, const Tint& b);

// The tint for an icon on `background`: `preferred` when it stands out enough
// (a contrast ratio of at least 3, what non-text graphics need), else a near
// white or near black, whichever stands out more.
Tint tint_on_background(const Tint& preferred, const Tint& background);

// The image at half its size (each 2 x 2 block averaged, weighted by alpha);
// odd sizes drop the last row or column. An image below 2 x 2 is returned as is.
RgbaImage half_size(const RgbaImage& image);

// ARGB32 in network byte order (A, R, G, B per pixel, row by row), the layout
// of a StatusNotifierItem icon pixmap. Empty when the image is inconsistent.
std::vector<std::uint8_t> argb32_network_order(const RgbaImage& image);

}  // namespace quorlan::shell
