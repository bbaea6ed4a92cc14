# Links with lld when it is installed: the test executables and the app carry
# large debug information, which the default linker (ld.bfd) copies several
# times slower. -DQUORLAN_LINKER=default keeps the compiler's own linker.
set(QUORLAN_LINKER "auto" CACHE STRING "Linker for -fuse-ld= (auto: lld when installed; default: the compiler's)")
set(_linker "${QUORLAN_LINKER}")
if(_linker STREQUAL "auto")
  find_program(QUORLAN_LLD_EXECUTABLE ld.lld)
  if(QUORLAN_LLD_EXECUTABLE)
    set(_linker lld)
  else()
    set(_linker default)
  endif()
endif()
if(NOT _linker STREQUAL "default")
  add_link_options(-fuse-ld=${_linker})
  message(STATUS "Linking with -fuse-ld=${_linker}")
endif()
