# quorlan_add_gtest(<name> SOURCES <file>... [LIBS <target>...] [DEFINITIONS <def>...]
#                   [INCLUDES <dir>...] [DEPENDS <target>...])
#
# A GoogleTest executable quorlan_<name>_tests linked with gtest_main; every
# case is registered with ctest as "<name>.<Suite>.<Case>", so
# `ctest -R '^<name>\.'` runs exactly that executable's cases.
include(GoogleTest)

function(quorlan_add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBS;DEFINITIONS;INCLUDES;DEPENDS")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "quorlan_add_gtest(${name}): SOURCES is required")
  endif()
  set(target quorlan_${name}_tests)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest_main Threads::Threads)
  if(ARG_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(ARG_INCLUDES)
    target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  quorlan_unity(${target} BATCH 4)
  gtest_discover_tests(${target} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30)
endfunction()
