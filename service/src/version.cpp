// Kept in a target of its own: building another version recompiles this file
// and relinks, nothing else.
#include "version.h"

#ifndef QUORLAN_VERSION
#error "QUORLAN_VERSION must be defined by the build"
#endif

namespace quorlan::service {

const char* service_version() { return QUORLAN_VERSION; }

}  // namespace quorlan::service
