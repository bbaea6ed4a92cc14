# Sanitizer and fuzzer builds, each configured in a build folder of its own:
#   -DQUORLAN_SANITIZE=ON  everything built with AddressSanitizer and
#                          UndefinedBehaviorSanitizer, stopping at the first
#                          finding (make test-sanitize, build-sanitize/);
#   -DQUORLAN_FUZZ=ON      the same sanitizers plus libFuzzer coverage, and the
#                          fuzz targets of fuzz/ (make fuzz, build-fuzz/); clang only.
option(QUORLAN_SANITIZE "Build with -fsanitize=address,undefined" OFF)
option(QUORLAN_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)

if(QUORLAN_SANITIZE OR QUORLAN_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUORLAN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORLAN_FUZZ needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
