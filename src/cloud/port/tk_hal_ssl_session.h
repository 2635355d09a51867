// TLS sessions kept in memory per server ("TLS_<host>:<port>"), offered on the
// next connect to the same server. Never written to a file.
#pragma once

#include <mbedtls/ssl.h>
#include <string>

std::string tk_ssl_session_key(const char *host, const char *port_text);
// Offers the kept session of key to ssl; true when one was offered.
bool tk_ssl_session_offer(const std::string &key, mbedtls_ssl_context *ssl);
// Keeps the session of a finished handshake when it carries a new ticket.
void tk_ssl_session_keep(const std::string &key, const mbedtls_ssl_context *ssl);
void tk_ssl_session_drop(const std::string &key);
