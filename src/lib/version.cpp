// The application's version, set by the build (CMake cache variable
// QUORLAN_VERSION). Kept in a target of its own: building another version
// recompiles this file and relinks, nothing else.
#ifndef QUORLAN_VERSION
#error "QUORLAN_VERSION must be defined by the build"
#endif

namespace quorlan::app {

extern const char* const kVersion;  // declared in lib/config.h
const char* const kVersion = QUORLAN_VERSION;

}  // namespace quorlan::app
