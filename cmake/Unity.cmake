# quorlan_unity(<target>... BATCH <n>)
#
# Compiles the targets' sources as unity builds: batches of <n> files in one
# translation unit, so heavy headers (cpp-httplib, nlohmann-json, GoogleTest,
# GTK) are parsed and their templates instantiated once per batch rather than
# once per file. Batches stay small enough to keep every core busy.
# -DQUORLAN_UNITY=OFF compiles every file on its own (to check that each file
# includes what it uses).
option(QUORLAN_UNITY "Compile the tests and the reference service as unity builds" ON)

function(quorlan_unity)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "BATCH" "")
  if(NOT ARG_BATCH OR NOT ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorlan_unity: targets and BATCH are required")
  endif()
  if(QUORLAN_UNITY)
    set_target_properties(${ARG_UNPARSED_ARGUMENTS} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
  endif()
endfunction()
