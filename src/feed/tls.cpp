// TLS client settings of the WebSocket transport (OpenSSL through Asio).
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "feed.hpp"

namespace qw {

Result<boost::asio::ssl::context> ws_tls_config(std::string_view trust_pem) {
    namespace ssl = boost::asio::ssl;
    ssl::context context(ssl::context::tls_client);
    SSL_CTX* native = context.native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1) {
        return Error{"cannot limit the TLS versions"};
    }
    // The context starts with an empty store; the system's store is never
    // loaded, so the given anchors are the only trust. An empty text leaves
    // nothing to trust, and every handshake then fails.
    if (trust_pem.find("-----BEGIN") != std::string_view::npos) {
        boost::system::error_code ec;
        context.add_certificate_authority(boost::asio::buffer(trust_pem.data(), trust_pem.size()), ec);
        if (ec) return Error{"cannot load the trust anchors: " + ec.message()};
    }
    boost::system::error_code ec;
    context.set_verify_mode(ssl::verify_peer, ec);
    if (ec) return Error{"cannot require peer verification: " + ec.message()};
    return context;
}

Status set_tls_server_name(SSL* ssl, const WsUrl& url) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (url.host_is_ip) {
        // Only the certificate's IP addresses count; no SNI for an address.
        if (X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str()) != 1) {
            return Error{"not an IP address: " + url.host};
        }
        return {};
    }
    // Only DNS names count, never the subject's common name, and a wildcard
    // stands for a whole leftmost label only.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), url.host.size()) != 1) {
        return Error{"cannot check the name " + url.host};
    }
    if (SSL_set_tlsext_host_name(ssl, url.host.c_str()) != 1) {
        return Error{"cannot send the name " + url.host};
    }
    return {};
}

}  // namespace qw
