# Writes the seed file INPUT as a C++ byte array into OUTPUT.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _bytes "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _array "${_hex}")
file(WRITE "${OUTPUT}" "// Generated from seed/team.json; do not edit.
#include <string_view>
namespace quorlan::service {
namespace { const unsigned char kSeed[] = {${_array}}; }
std::string_view embedded_seed() {
  return {reinterpret_cast<const char *>(kSeed), ${_bytes}};
}
}  // namespace quorlan::service
")
