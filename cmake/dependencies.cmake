# Third-party libraries, all from Debian packages (scripts/setup installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(LibArchive REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
# The window host's server: hard limits per connection (memory, time-outs, connection caps).
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
# cpp-httplib: clients and servers of the tests only.
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
find_library(HTTPLIB_LIBRARY cpp-httplib REQUIRED)

add_library(orvix_deps INTERFACE)
target_include_directories(orvix_deps INTERFACE ${HTTPLIB_INCLUDE_DIR})
target_compile_definitions(orvix_deps INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(orvix_deps INTERFACE
  Threads::Threads nlohmann_json::nlohmann_json fmt::fmt CURL::libcurl
  OpenSSL::SSL OpenSSL::Crypto ICU::uc ICU::i18n LibArchive::LibArchive
  PkgConfig::RE2 PkgConfig::BROTLI PkgConfig::MICROHTTPD ${HTTPLIB_LIBRARY})
