/*
 * Checks window placement and tray icon colours by feeding literal inputs to pure-looking helpers
 * and comparing what comes back. The placement test runs a table of positions through one clamp;
 * the image tests cover tinting, byte reordering and halving on images of a few pixels. The tint
 * tests take colours from a theme, a tray hint or a sampled background, and go through rgb() and
 * hex() so that expectations read as ordinary colour codes. No test leaves state for another.
 */
#include "shell/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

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
  // The furthest position that still fits is the area's origin plus its size minus the popover's:
  // 1280 - 360 = 920 across and 800 - 480 = 320 down. A popover larger than the area has no such
  // position, so it goes to the area's origin. Starting at kMax, adding the width would overflow
  // 32 bits, yet the result must still be 920, 320.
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
    const PhysicalPosition got = clamp_into(c.at, c.size, c.area);
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
  }
}

TEST(TrayImage, TemplatesTakeTheTintKeepingTheirShape) {
  const RgbaImage mask{2, 1, {10, 20, 30, 255, 0, 0, 0, 128}};
  const RgbaImage tinted = tint_template(mask, Tint{1.0, 0.5, 0.0, 0.5});
  // The mask's own colours are dropped and its alpha is scaled by the tint's: 128 * 0.5 = 64. The
  // two halves of 255 differ: 127.5 becomes 128 as a colour but 127 as alpha.
  EXPECT_EQ(tinted.rgba, (std::vector<std::uint8_t>{255, 128, 0, 127, 255, 128, 0, 64}));
}

TEST(TrayImage, PixmapsAreArgbInNetworkByteOrder) {
  const RgbaImage image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(argb32_network_order(image), (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7}));
  // A 3 x 3 image needs 36 bytes; with 3 the result is empty.
  EXPECT_TRUE(argb32_network_order(RgbaImage{3, 3, {1, 2, 3}}).empty());
}

TEST(TrayImage, HalfSizeAveragesVisiblePixels) {
  // One opaque red pixel among three transparent ones: red at a quarter alpha,
  // not darkened by the transparent black around it.
  const RgbaImage image{2, 2, {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  const RgbaImage half = half_size(image);
  EXPECT_EQ(half.width, 1u);
  EXPECT_EQ(half.height, 1u);
  // Alpha averages over all four pixels, 255 / 4 rounded to 64, while colour counts only the
  // visible one.
  EXPECT_EQ(half.rgba, (std::vector<std::uint8_t>{255, 0, 0, 64}));
  const RgbaImage odd{3, 3, std::vector<std::uint8_t>(36, 200)};
  // An odd side rounds down, 3 to 1.
  EXPECT_EQ(half_size(odd).width, 1u);
  const RgbaImage tiny{1, 1, {1, 2, 3, 4}};
  // A single pixel cannot be halved and comes back unchanged.
  EXPECT_EQ(half_size(tiny).rgba, tiny.rgba);
}

// Colours as 0..255 channels, for readable tables.
Tint rgb(int r, int g, int b) { return Tint{r / 255.0, g / 255.0, b / 255.0, 1.0}; }
// Rounding undoes the division in rgb(), so a channel survives the round trip exactly. The buffer
// holds seven characters and the terminator, enough for channels within 0..1. Alpha is left out.
std::string hex(const Tint& t) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(std::lround(t.red * 255)),
                static_cast<int>(std::lround(t.green * 255)),
                static_cast<int>(std::lround(t.blue * 255)));
  return text;
}

TEST(TrayTint, ThemeColourStaysWhereItStandsOutElseLightOrDark) {
  struct Case {
    const char* name;
    Tint preferred, background;
    const char* expected;
  };
  const Case cases[] = {
      {"dark text on a dark panel turns light", rgb(0x2e, 0x34, 0x36), rgb(0x2b, 0x2b, 0x2b),
       "#f2f2f2"},
      {"dark text on a light panel stays", rgb(0x2e, 0x34, 0x36), rgb(0xdd, 0xdd, 0xdd), "#2e3436"},
      {"light text on a light panel turns dark", rgb(0xee, 0xee, 0xee), rgb(0xf6, 0xf5, 0xf4),
       "#212121"},
      {"light text on a dark panel stays", rgb(0xee, 0xee, 0xee), rgb(0x20, 0x20, 0x20), "#eeeeee"},
      {"a saturated blue panel takes light", rgb(0x10, 0x10, 0x40), rgb(0x1a, 0x3a, 0x9a),
       "#f2f2f2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Tint tint = tint_on_background(c.preferred, c.background);
    EXPECT_EQ(hex(tint), c.expected);
    // Holds for kept and replaced colours alike, so a new row must also reach a ratio of 3.
    EXPECT_GE(contrast_ratio(tint, c.background), 3.0);
  }
}

TEST(TrayTint, TheTrayHintGivesTheForegroundFromSixteenBitChannels) {
  // The first three values are red, green and blue; the rest must not affect the result. 32896 /
  // 65535 * 255 is 128, hex 80.
  const unsigned long hint[12] = {65535, 0, 32896, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const auto fg = tray_hint_foreground(hint);
  ASSERT_TRUE(fg.has_value());
  EXPECT_EQ(hex(*fg), "#ff0080");
  const unsigned long too_large[3] = {70000, 70000, 70000};
  // Values above 65535 are held to full intensity.
  EXPECT_EQ(hex(*tray_hint_foreground(too_large)), "#ffffff");
  const unsigned long short_hint[2] = {1, 2};
  EXPECT_FALSE(tray_hint_foreground(short_hint).has_value());
}

TEST(TrayTint, TheBackgroundIsTheColourMostOpaquePixelsShare) {
  // A 4 x 2 slot: five background pixels in two near shades, an icon's two
  // white pixels and a transparent one that counts for nothing.
  const RgbaImage slot{4, 2, {0x30, 0x30, 0x30, 255,  0x31, 0x30, 0x32, 255,  255, 255,  255,
                              255,  255,  255,  255,  255,  0x30, 0x30, 0x30, 255, 0x32, 0x31,
                              0x30, 255,  0x30, 0x30, 0x30, 255,  0,    0,    0,   0}};
  const auto background = dominant_colour(slot);
  ASSERT_TRUE(background.has_value());
  // The five near shades are averaged, not reduced to the commonest: red is (3 * 48 + 49 + 50) / 5
  // = 48.6, which rounds to 49, hex 31.
  EXPECT_EQ(hex(*background), "#313030");
  EXPECT_FALSE(dominant_colour(RgbaImage{1, 1, {9, 9, 9, 0}}).has_value());
  // Three bytes cannot fill 2 x 2 pixels, so there is no colour to give.
  EXPECT_FALSE(dominant_colour(RgbaImage{2, 2, {1, 2, 3}}).has_value());
}

}  // namespace
}  // namespace quorlan::testing
