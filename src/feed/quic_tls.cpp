// TLS for QUIC on GnuTLS: TLS 1.3 only, the given anchors only, the server's
// certificate checked for its DNS name or IP address, and ALPN_PROTOCOL both
// offered and required.
#include "dns_name.hpp"
#include "quic_connection.hpp"

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <gnutls/x509.h>

namespace qw::quic {
namespace {

// GnuTLS's defaults restricted to TLS 1.3. QUIC forbids the middlebox
// compatibility mode (RFC 9001, 8.4), so it is switched off.
constexpr const char* PRIORITY = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

std::string gnutls_text(int code) { return gnutls_strerror(code); }

std::string_view datum_text(const gnutls_datum_t& datum) {
    return {reinterpret_cast<const char*>(datum.data), datum.size};
}

// Whether the server's own certificate carries a DNS name among its subject
// alternative names.
bool has_dns_name(gnutls_session_t session) {
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
    if (chain == nullptr || count == 0) return false;
    gnutls_x509_crt_t certificate = nullptr;
    if (gnutls_x509_crt_init(&certificate) < 0) return false;
    bool found = false;
    if (gnutls_x509_crt_import(certificate, &chain[0], GNUTLS_X509_FMT_DER) >= 0) {
        for (unsigned index = 0; !found; ++index) {
            std::array<char, 1024> name{};
            std::size_t size = name.size();
            const int type = gnutls_x509_crt_get_subject_alt_name(certificate, index, name.data(), &size, nullptr);
            if (type == GNUTLS_SAN_DNSNAME) found = true;
            // Too long for any DNS name: not one, go on with the next.
            if (type < 0 && type != GNUTLS_E_SHORT_MEMORY_BUFFER) break;
        }
    }
    gnutls_x509_crt_deinit(certificate);
    return found;
}

// Called by GnuTLS once the server's certificate has arrived, which in TLS 1.3
// is after its EncryptedExtensions: the protocol choice is known by then, so
// both checks refuse the server before the client finishes the handshake.
int verify_server(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    auto& link = *static_cast<TlsLink*>(ref->user_data);

    gnutls_datum_t selected{};
    if (gnutls_alpn_get_selected_protocol(session, &selected) != 0) {
        link.refusal = Error{"the server selected no application protocol", ErrorKind::protocol_refused};
        return -1;
    }
    if (datum_text(selected) != ALPN_PROTOCOL) {
        link.refusal = Error{"the server selected the application protocol '" + std::string(datum_text(selected)) + "'",
                             ErrorKind::protocol_refused};
        return -1;
    }

    std::array<gnutls_typed_vdata_st, 2> checks{};
    std::array<unsigned char, 16> ip_bytes{};
    if (link.identity.ip) {
        checks[0].type = GNUTLS_DT_IP_ADDRESS;
        if (link.identity.ip->is_v4()) {
            auto bytes = link.identity.ip->to_v4().to_bytes();
            std::copy(bytes.begin(), bytes.end(), ip_bytes.begin());
            checks[0].size = 4;
        } else {
            auto bytes = link.identity.ip->to_v6().to_bytes();
            std::copy(bytes.begin(), bytes.end(), ip_bytes.begin());
            checks[0].size = 16;
        }
        checks[0].data = ip_bytes.data();
    } else {
        checks[0].type = GNUTLS_DT_DNS_HOSTNAME;
        checks[0].data = reinterpret_cast<unsigned char*>(link.identity.name.data());
        checks[0].size = 0;  // NUL-terminated
    }
    checks[1].type = GNUTLS_DT_KEY_PURPOSE_OID;
    checks[1].data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER));
    checks[1].size = 0;

    unsigned status = 0;
    int rv = gnutls_certificate_verify_peers(session, checks.data(), checks.size(), &status);
    if (rv < 0) {
        link.refusal = Error{"server certificate not verified: " + gnutls_text(rv), ErrorKind::certificate_refused};
        return -1;
    }
    if (status != 0) {
        gnutls_datum_t text{};
        std::string reason = "server certificate refused";
        if (gnutls_certificate_verification_status_print(status, gnutls_certificate_type_get(session), &text, 0) == 0) {
            reason += ": ";
            reason += datum_text(text);
            gnutls_free(text.data);
        }
        // A trusted certificate for another name; anything else wrong with it
        // makes it one not trusted.
        const bool name_only = (status & ~(GNUTLS_CERT_INVALID | GNUTLS_CERT_UNEXPECTED_OWNER)) == 0 &&
            (status & GNUTLS_CERT_UNEXPECTED_OWNER) != 0;
        link.refusal = Error{std::move(reason), name_only ? ErrorKind::name_mismatch : ErrorKind::certificate_refused};
        return -1;
    }
    // GnuTLS matches a DNS name against the subject's common name when the
    // certificate has no DNS name at all. The web PKI does not, nor does the
    // WebSocket side: the name must be a subject alternative name. (With one
    // present GnuTLS looks at those only, so the match above was one.)
    if (!link.identity.ip && !has_dns_name(session)) {
        link.refusal = Error{"server certificate refused: it names no DNS host among its alternative names",
                             ErrorKind::name_mismatch};
        return -1;
    }
    return 0;
}

ngtcp2_conn* connection_of(ngtcp2_crypto_conn_ref* ref) { return static_cast<TlsLink*>(ref->user_data)->conn; }

}  // namespace

void CredentialsDeleter::operator()(gnutls_certificate_credentials_st* credentials) const {
    gnutls_certificate_free_credentials(credentials);
}

void SessionDeleter::operator()(gnutls_session_int* session) const { gnutls_deinit(session); }

Result<QuicTlsConfig> quic_tls_config(std::string_view trust_pem) {
    gnutls_certificate_credentials_t raw = nullptr;
    if (int rv = gnutls_certificate_allocate_credentials(&raw); rv < 0) {
        return Error{"cannot make TLS credentials: " + gnutls_text(rv)};
    }
    QuicTlsConfig config{decltype(QuicTlsConfig::credentials)(raw)};
    if (!trust_pem.empty()) {
        gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(trust_pem.data())),
                           static_cast<unsigned>(trust_pem.size())};
        if (int rv = gnutls_certificate_set_x509_trust_mem(raw, &pem, GNUTLS_X509_FMT_PEM); rv < 0) {
            return Error{"cannot load the trust anchors: " + gnutls_text(rv)};
        }
    }
    return config;
}

Result<ServerIdentity> server_identity(std::string_view server_name) {
    std::string name(server_name);
    boost::system::error_code ec;
    boost::asio::ip::address ip = boost::asio::ip::make_address(name, ec);
    if (!ec) return ServerIdentity{name, ip};
    if (!is_dns_name(name)) return Error{"invalid server name '" + name + "'"};
    return ServerIdentity{name, std::nullopt};
}

Result<TlsSession> make_tls_session(const QuicTlsConfig& config, TlsLink& link) {
    gnutls_session_t raw = nullptr;
    if (int rv = gnutls_init(&raw, GNUTLS_CLIENT); rv < 0) {
        return Error{"cannot make a TLS session: " + gnutls_text(rv)};
    }
    TlsSession session(raw);
    if (int rv = gnutls_priority_set_direct(raw, PRIORITY, nullptr); rv < 0) {
        return Error{"cannot set the TLS priorities: " + gnutls_text(rv)};
    }
    if (ngtcp2_crypto_gnutls_configure_client_session(raw) != 0) {
        return Error{"cannot set up the TLS session for QUIC"};
    }
    link.ref.get_conn = connection_of;
    link.ref.user_data = &link;
    gnutls_session_set_ptr(raw, &link.ref);
    if (int rv = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, config.credentials.get()); rv < 0) {
        return Error{"cannot set the TLS credentials: " + gnutls_text(rv)};
    }
    gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(ALPN_PROTOCOL.data())),
                            static_cast<unsigned>(ALPN_PROTOCOL.size())};
    if (int rv = gnutls_alpn_set_protocols(raw, &protocol, 1, GNUTLS_ALPN_MANDATORY); rv < 0) {
        return Error{"cannot offer the application protocol: " + gnutls_text(rv)};
    }
    // Server name indication carries DNS names only (RFC 6066, 3).
    if (!link.identity.ip) {
        const std::string& name = link.identity.name;
        if (int rv = gnutls_server_name_set(raw, GNUTLS_NAME_DNS, name.data(), name.size()); rv < 0) {
            return Error{"cannot set the server name: " + gnutls_text(rv)};
        }
    }
    gnutls_session_set_verify_function(raw, verify_server);
    return session;
}

}  // namespace qw::quic
