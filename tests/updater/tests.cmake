# The update tests: a loopback HTTPS feed (the shared fixture), packages written with libarchive,
# and keys and signatures made with Debian's minisign.
pkg_check_modules(TEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(TEST_LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
find_program(MINISIGN_EXECUTABLE minisign REQUIRED)
target_link_libraries(${QUORVANTA_TEST_TARGET} PRIVATE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto
                      PkgConfig::TEST_SODIUM PkgConfig::TEST_LIBARCHIVE)
list(APPEND QUORVANTA_TEST_ENV "MINISIGN=${MINISIGN_EXECUTABLE}")
