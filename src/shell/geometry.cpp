#include "shell/geometry.h"

#include <cmath>
#include <limits>

namespace quorlan::shell {

std::int32_t saturating_i32(double value) {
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

}  // namespace quorlan::shell
