// The layer's own use of a connection's TLS (mg_tls.cpp), for the manager's loop: a handshake
// step, plain bytes in and out (a byte count, 0 when the peer closed, or MG_IO_*; a failure is
// reported with mg_error), and the plain bytes waiting in the session.
#pragma once

#include <stddef.h>

struct mg_connection;

void mg_tls_handshake(struct mg_connection* c);
long mg_tls_recv(struct mg_connection* c, void* buf, size_t len);
long mg_tls_send(struct mg_connection* c, const void* buf, size_t len);
size_t mg_tls_pending(struct mg_connection* c);
