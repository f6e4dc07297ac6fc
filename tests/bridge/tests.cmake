# The loopback HTTP and HTTPS fixtures of the fetch-service tests (the HTTPS one makes its
# certificates with OpenSSL).
target_link_libraries(${QUORVANTA_TEST_TARGET} PRIVATE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
