#pragma once
// The demo team's document, built into the executable (service/seed/team.json).

#include <string_view>

#include "team.h"

namespace quorlan::service {

// The seed built into the executable.
std::string_view embedded_seed();

}  // namespace quorlan::service
