# quorlan_embed(<target> FUNCTION <name> ROOT <dir> [FILES <relative>...])
#
# A static library defining `const quorlan::shell::AssetTable& quorlan::assets::<name>()`
# with the files Brotli-compressed. Without FILES every file under ROOT is taken;
# the list is globbed again whenever a build starts, so added or removed files
# are picked up, and any changed file regenerates the table.
function(quorlan_embed target)
  cmake_parse_arguments(ARG "" "FUNCTION;ROOT" "FILES" ${ARGN})
  if(NOT ARG_FUNCTION OR NOT ARG_ROOT)
    message(FATAL_ERROR "quorlan_embed(${target}): FUNCTION and ROOT are required")
  endif()
  if(ARG_FILES)
    set(files ${ARG_FILES})
  else()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE "${ARG_ROOT}" "${ARG_ROOT}/*")
    list(SORT files)
  endif()
  set(deps "")
  foreach(f IN LISTS files)
    list(APPEND deps "${ARG_ROOT}/${f}")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND quorlan-embed "${out}" "${ARG_FUNCTION}" "${ARG_ROOT}" ${files}
    DEPENDS quorlan-embed ${deps}
    COMMENT "Embedding ${ARG_ROOT} as ${ARG_FUNCTION}()"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC quorlan_shell)
endfunction()
