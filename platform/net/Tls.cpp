#include "platform/net/Tls.h"

#include <boost/asio/ip/address.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace ondrava {

boost::asio::ssl::context makeClientTlsContext() {
    boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
    boost::system::error_code ignored;
    // A missing store only means nothing verifies, so every TLS connection fails: the safe side.
    tls.set_default_verify_paths(ignored);
    tls.set_verify_mode(boost::asio::ssl::verify_peer, ignored);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_options(tls.native_handle(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    return tls;
}

bool prepareTlsConnection(SSL* ssl, const std::string& host) {
    if (ssl == nullptr || host.empty()) return false;
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    boost::system::error_code notAnAddress;
    boost::asio::ip::make_address(host, notAnAddress);
    if (!notAnAddress) {
        // An IP literal: no SNI (names only), and the certificate must list the address itself.
        return X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
    }
    // SSL_set_tlsext_host_name, without the macro's C cast.
    if (SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str())) != 1) {
        return false;
    }
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(ssl, host.c_str()) == 1;
}

}  // namespace ondrava
