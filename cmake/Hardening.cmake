# The hardening Debian builds its packages with (dpkg-buildflags with
# hardening=+all), for every program of the build: fortified libc calls where
# the compiler optimises, a stack protector, and a global offset table that is
# read-only once the program has started (relro with bindnow). The sanitizer
# and fuzzer builds leave out fortification, which AddressSanitizer replaces.
add_compile_options(-fstack-protector-strong)
if(NOT QUORLAN_SANITIZE AND NOT QUORLAN_FUZZ)
  add_compile_definitions($<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
