#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/temp_env.h"

// A loopback HTTPS server for tests, on a random free port of 127.0.0.1, with certificates made
// for this run: a throw-away authority ("ca.pem") signs the server's certificate for 127.0.0.1
// and localhost. A client trusts the server by taking ca_file() as its only authority; any other
// client (the system's authorities) refuses it, which is how tests get an untrusted server.
//
//   testing::HttpsFixture https;
//   https.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { ... });
//   https.start();
//   fetch(https.url("/x"), https.ca_file());
//
// Routes are added before start(); the server stops and its files go when the fixture does.
// Link the test with PkgConfig::HTTPLIB (which brings OpenSSL).
namespace quorvanta::testing {

namespace https_detail {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "https fixture: %s failed\n", what);
        std::abort();
    }
}

inline Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "EC key generation");
    return key;
}

inline void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(ext != nullptr, "certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `common_name`, signed by `issuer_key` (itself when no issuer).
inline Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                      bool authority) {
    Cert cert(X509_new());
    require(cert != nullptr, "X509_new");
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    require(RAND_bytes(serial, sizeof serial) == 1, "serial number");
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (authority) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    require(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0,
            "certificate signature");
    return cert;
}

inline void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    require(file != nullptr, "opening a PEM file");
    if (cert != nullptr) require(PEM_write_X509(file, cert) == 1, "writing a certificate");
    if (key != nullptr) {
        require(PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
                "writing a key");
    }
    std::fclose(file);
}

}  // namespace https_detail

class HttpsFixture {
  public:
    HttpsFixture()
        : ca_key_(https_detail::make_key()),
          ca_(https_detail::make_cert(ca_key_.get(), "Quorvanta test authority", nullptr, nullptr,
                                      true)),
          key_(https_detail::make_key()),
          cert_(https_detail::make_cert(key_.get(), "127.0.0.1", ca_.get(), ca_key_.get(), false)),
          server_(cert_.get(), key_.get()) {
        https_detail::require(server_.is_valid(), "the TLS server context");
        https_detail::write_pem(ca_file(), ca_.get(), nullptr);
        https_detail::write_pem(cert_file(), cert_.get(), nullptr);
        https_detail::write_pem(key_file(), nullptr, key_.get());
    }
    HttpsFixture(const HttpsFixture&) = delete;
    HttpsFixture& operator=(const HttpsFixture&) = delete;
    ~HttpsFixture() {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

    httplib::SSLServer& server() { return server_; }

    // Binds a free port and serves on a thread of its own until the fixture ends.
    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        https_detail::require(port_ > 0, "binding 127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::string url(const std::string& path) const {
        return fmt::format("https://127.0.0.1:{}{}", port_, path);
    }
    int port() const { return port_; }

    // The authority that signed the server's certificate, the certificate and its key (PEM).
    std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }
    std::filesystem::path cert_file() const { return dir_.path() / "cert.pem"; }
    std::filesystem::path key_file() const { return dir_.path() / "key.pem"; }

  private:
    TempDir dir_;
    https_detail::Key ca_key_;
    https_detail::Cert ca_;
    https_detail::Key key_;
    https_detail::Cert cert_;
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace quorvanta::testing
