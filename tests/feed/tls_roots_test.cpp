// The built-in trust anchors and the TLS client settings made from them.
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>

#include <gtest/gtest.h>

#include "feed.hpp"

namespace qw {
namespace {

std::size_t count_certificates(std::string_view pem) {
    std::size_t count = 0;
    // Stepping one past each match stops find from returning the same marker again; npos ends the
    // loop.
    for (std::size_t at = 0; (at = pem.find("-----BEGIN CERTIFICATE-----", at)) != pem.npos; ++at) ++count;
    return count;
}

TEST(TlsRoots, WebRootsAreBuiltInAndAllParseAsCaCertificates) {
    const std::string_view pem = web_root_set();
    const std::size_t expected = count_certificates(pem);
    // Without this floor an empty set would pass, as zero parsed equals zero expected.
    EXPECT_GE(expected, 100u);

    // The BIO reads pem's bytes in place, so they must outlive it; the explicit length means no
    // terminating null is needed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    std::size_t parsed = 0;
    // The reader returns null at the end and also at a block it cannot parse, so one bad
    // certificate leaves parsed below expected.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        // X509_check_ca has other nonzero results for weaker evidence, such as a self-signed
        // version 1 certificate; 1 requires the CA basic constraint.
        EXPECT_EQ(X509_check_ca(cert), 1);
        X509_free(cert);
        ++parsed;
    }
    EXPECT_EQ(parsed, expected);

    const std::string all = builtin_trust_pem();
    EXPECT_EQ(all.substr(0, pem.size()), pem);
    EXPECT_EQ(count_certificates(all), expected + count_certificates(build_test_roots()));
}

TEST(TlsRoots, ConfigTrustsExactlyTheGivenAnchors) {
    auto config = ws_tls_config(builtin_trust_pem());
    ASSERT_TRUE(config) << config.error().message;
    SSL_CTX* ctx = config->native_handle();
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    // The store skips duplicates, so equal counts also mean that no anchor is listed twice.
    EXPECT_EQ(static_cast<std::size_t>(sk_X509_OBJECT_num(objects)), count_certificates(builtin_trust_pem()));
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_get_verify_mode(ctx), SSL_VERIFY_PEER);

    // Empty text yields a working config that trusts nothing, whereas a malformed block is an
    // error.
    auto empty = ws_tls_config("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(empty->native_handle()))), 0);
    EXPECT_FALSE(ws_tls_config("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"));
}

}  // namespace
}  // namespace qw
