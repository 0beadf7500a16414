# Independent implementations that tests and benchmarks compare against.
# They are never linked into the server itself.
include_guard(GLOBAL)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
add_library(rozede_oracles INTERFACE)
target_link_libraries(rozede_oracles INTERFACE ZLIB::ZLIB OpenSSL::Crypto PkgConfig::LZ4 PkgConfig::XXHASH
                      PkgConfig::LIBDEFLATE)
