# The loopback HTTP fixture of the download tests.
target_link_libraries(${QUORVANTA_TEST_TARGET} PRIVATE PkgConfig::HTTPLIB)
