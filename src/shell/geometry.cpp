/*
 * Brings coordinates into the signed 32-bit range without wrapping, by checking doubles before the
 * cast and doing sums and box placement in 64 bits.
 */
#include "shell/geometry.h"

#include <cmath>
#include <limits>

namespace quorlan::shell {

std::int32_t saturating_i32(double value) {
  // NaN compares false with both limits, so without this test it would reach the cast, which is
  // undefined for it.
  if (std::isnan(value)) return 0;
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(lo)) return lo;
  if (value >= static_cast<double>(hi)) return hi;
  return static_cast<std::int32_t>(std::trunc(value));
}

std::int32_t saturating_add(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  // Operands come from 32-bit values, so the 64-bit sum cannot overflow.
  const std::int64_t sum = a + b;
  return static_cast<std::int32_t>(sum < lo ? lo : (sum > hi ? hi : sum));
}

PhysicalPosition clamp_into(PhysicalPosition position, PhysicalSize size,
                            const PhysicalRect& area) {
  // The lower bound is applied last so that it wins for an oversized box. With lo 0 and span 1920,
  // extent 400 gives hi 1520 and moves 1700 to 1520; extent 2000 gives hi -80, and the second test
  // returns 0.
  auto axis = [](std::int64_t at, std::int64_t extent, std::int64_t lo, std::int64_t span) {
    const std::int64_t hi = lo + span - extent;  // the last start that still fits
    if (at > hi) at = hi;
    if (at < lo) at = lo;
    return saturating_add(at, 0);
  };
  return PhysicalPosition{axis(position.x, size.width, area.x, area.width),
                          axis(position.y, size.height, area.y, area.height)};
}

}  // namespace quorlan::shell
