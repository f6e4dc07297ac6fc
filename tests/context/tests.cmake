# The asset tests pack tiny tables of their own, so they need the brotli encoder.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
target_link_libraries(${QUORVANTA_TEST_TARGET} PRIVATE PkgConfig::BROTLIENC)
