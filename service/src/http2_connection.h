#pragma once
// HTTP/2 on the server's TLS connections (nghttp2): a client that offers "h2"
// in its TLS handshake gets it, and its requests share one connection, each
// bounded as an HTTP/1.1 request is. Clients that do not offer it keep HTTP/1.1.

#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "http_exchange.h"

namespace quorlan::service::detail {

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// Lets the handshakes of this context agree on "h2" when the client offers it,
// else on "http/1.1".
void offer_http2(SSL_CTX* tls);

// Whether the handshake on this connection agreed on "h2".
bool agreed_http2(SSL* connection);

// Serves the connection (its handshake done, "h2" agreed) until it ends. `counted`:
// the connection holds one of its address's places, given back when it closes.
void serve_http2(Shared& shared, TlsStream stream, Peer peer, bool counted);

// Answers `input` (the client's bytes, preface first) as one HTTP/2 connection would,
// without a socket or TLS, then lets every deadline pass; returns the bytes written back.
// For fuzzing.
std::string answer_http2_bytes(Shared& shared, std::string_view input);

}  // namespace quorlan::service::detail
