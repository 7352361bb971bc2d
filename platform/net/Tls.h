// TLS client set-up shared by the HTTP client and the WebSocket: verification is always on. Any thread.
#pragma once

#include <string>

#include <boost/asio/ssl/context.hpp>

typedef struct ssl_st SSL;

namespace ondrava {

// A client context with the system's trust store, peer verification and TLS 1.2 or newer.
boost::asio::ssl::context makeClientTlsContext();

// Prepares one connection to `host` (a DNS name, or an IP address without brackets): SNI for names, and
// verification of the certificate's names (or IP address) against the host. False if OpenSSL refuses.
bool prepareTlsConnection(SSL* ssl, const std::string& host);

}  // namespace ondrava
