/*
 * Checks the arithmetic behind placing a popover on a monitor and preparing tray icons. Positions
 * are clamped against a work area whose origin need not be zero. Images are rows of four-byte RGBA
 * pixels that are tinted, reordered or halved, and the expected bytes also fix the rounding.
 */
#include "shell/geometry.h"

#include <gtest/gtest.h>

#include <limits>

#include "shell/tray_image.h"

namespace quorlan::testing {
namespace {

using namespace quorlan::shell;

TEST(ClampInto, KeepsAPopoverInsideTheWorkArea) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* name;
    PhysicalPosition at;
    PhysicalSize size;
    PhysicalRect area;
    PhysicalPosition expected;
  };
  const PhysicalRect screen{0, 0, 1280, 800};
  const PhysicalSize popover{360, 480};
  for (const auto& c : {
           Case{"inside_unchanged", {600, 28}, popover, screen, {600, 28}},
           Case{"past_the_right_edge", {1100, 28}, popover, screen, {920, 28}},
           Case{"left_of_the_screen", {-20, 28}, popover, screen, {0, 28}},
           Case{"below_the_bottom", {600, 700}, popover, screen, {600, 320}},
           Case{"above_a_top_panel", {600, 10}, popover, PhysicalRect{0, 24, 1280, 776}, {600, 24}},
           Case{"second_monitor",
                {1270, 28},
                popover,
                PhysicalRect{1280, 0, 1920, 1080},
                {1280, 28}},
           Case{"exactly_fits", {920, 320}, popover, screen, {920, 320}},
           Case{"larger_than_the_area", {50, 50}, PhysicalSize{2000, 2000}, screen, {0, 0}},
           Case{"hidpi_size",
                {1000, 56},
                PhysicalSize{720, 960},
                PhysicalRect{0, 0, 2560, 1600},
                {1000, 56}},
           Case{"far_away_saturates", {kMax, kMax}, popover, screen, {920, 320}},
       }) {
    SCOPED_TRACE(c.name);
    // The far edge is limited first and the near edge wins: x 1100 with width 360 ends at 1460,
    // past 1280, so x becomes 1280 - 360 = 920. A window larger than the area lands on its top
    // left corner. Adding a size to kMax in 32 bits would overflow.
    const PhysicalPosition got = clamp_into(c.at, c.size, c.area);
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
  }
}

TEST(TrayImage, TemplatesTakeTheTintKeepingTheirShape) {
  const RgbaImage mask{2, 1, {10, 20, 30, 255, 0, 0, 0, 128}};
  const RgbaImage tinted = tint_template(mask, Tint{1.0, 0.5, 0.0, 0.5});
  // The mask's own colours are ignored and its alpha is scaled by the tint's: 128 * 0.5 = 64.
  // Green 0.5 gives 128, while alpha 255 * 0.5 gives 127, so the two round differently.
  EXPECT_EQ(tinted.rgba, (std::vector<std::uint8_t>{255, 128, 0, 127, 255, 128, 0, 64}));
}

TEST(TrayImage, PixmapsAreArgbInNetworkByteOrder) {
  const RgbaImage image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(argb32_network_order(image), (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7}));
  // A 3 by 3 image needs 36 bytes; with only 3 the result is empty rather than a read past the
  // end.
  EXPECT_TRUE(argb32_network_order(RgbaImage{3, 3, {1, 2, 3}}).empty());
}

TEST(TrayImage, HalfSizeAveragesVisiblePixels) {
  // One opaque red pixel among three transparent ones: red at a quarter alpha,
  // not darkened by the transparent black around it.
  const RgbaImage image{2, 2, {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  const RgbaImage half = half_size(image);
  EXPECT_EQ(half.width, 1u);
  EXPECT_EQ(half.height, 1u);
  // Alpha is the plain average, 255 / 4 = 63.75, rounded to 64, while colour is weighted by alpha
  // and so stays at 255.
  EXPECT_EQ(half.rgba, (std::vector<std::uint8_t>{255, 0, 0, 64}));
  const RgbaImage odd{3, 3, std::vector<std::uint8_t>(36, 200)};
  EXPECT_EQ(half_size(odd).width, 1u);
  const RgbaImage tiny{1, 1, {1, 2, 3, 4}};
  // Halving a single pixel would leave no image, so it comes back unchanged.
  EXPECT_EQ(half_size(tiny).rgba, tiny.rgba);
}

}  // namespace
}  // namespace quorlan::testing
