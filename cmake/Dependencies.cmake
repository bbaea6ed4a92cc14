# Every external library of the build, looked up once here. Folders link the
# imported targets by these names and look nothing up themselves.
# The reference service's libraries come first: a service-only build
# (QUORLAN_SERVICE_ONLY) stops after them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(date REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Boost 1.74 REQUIRED)  # Beast and Asio: the service's HTTP layer (header-only)
find_package(ZLIB REQUIRED)

pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
# node makes the holiday data (and builds the page).
find_program(NODE_EXECUTABLE node REQUIRED)
if(QUORLAN_SERVICE_ONLY)
  return()
endif()

# The app, its tools and the tests.
find_package(GTest REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
