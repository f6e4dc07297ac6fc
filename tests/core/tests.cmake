# The loopback HTTP and HTTPS fixtures of the transfer tests.
target_link_libraries(${QUORVANTA_TEST_TARGET} PRIVATE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
