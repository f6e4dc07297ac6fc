# The shared loopback HTTPS fixture: its server library, OpenSSL for its certificates, and libcurl
# as the client that checks them.
target_link_libraries(${QUORVANTA_TEST_TARGET} PRIVATE PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto
                      CURL::libcurl)
