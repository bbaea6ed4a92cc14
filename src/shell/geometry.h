// Screen geometry as the shell reports it: physical (device) pixels as
// integers, or logical pixels as floating point.
#pragma once

#include <cstdint>
#include <variant>

namespace quorlan::shell {

struct PhysicalPosition {
  std::int32_t x = 0, y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct LogicalPosition {
  double x = 0, y = 0;
};
using Position = std::variant<PhysicalPosition, LogicalPosition>;

struct PhysicalSize {
  std::uint32_t width = 0, height = 0;
};
struct LogicalSize {
  double width = 0, height = 0;
};
using Size = std::variant<PhysicalSize, LogicalSize>;

struct Rect {
  Position position;
  Size size;
};

// A rectangle in physical pixels, e.g. a monitor's work area.
struct PhysicalRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// Moves a box of `size` with its top-left corner at `position` the least
// distance that puts it inside `area`. A box larger than the area keeps its
// top-left corner on the area's top-left edge.
PhysicalPosition clamp_into(PhysicalPosition position, PhysicalSize size, const PhysicalRect& area);

// Truncates toward zero and saturates at the 32-bit range; NaN counts as 0.
std::int32_t saturating_i32(double value);
// Adds in 64 bits and saturates the sum at the 32-bit range.
std::int32_t saturating_add(std::int64_t a, std::int64_t b);

}  // namespace quorlan::shell
