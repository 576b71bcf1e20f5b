// A connection's TLS: its record on the TLS port, the session's I/O over the transport, the
// handshake and the plain bytes after it (mongoose.h).
#include <stdlib.h>
#include <string.h>

#include "mg_tls_internal.h"
#include "mongoose.h"

// Goes through the manager's transport, so TLS records travel over whatever transport the manager
// holds.
long mg_io_send(struct mg_connection* c, const void* buf, size_t len) {
    return c->mgr->transport->send(c, buf, len);
}

long mg_io_recv(struct mg_connection* c, void* buf, size_t len) {
    return c->mgr->transport->recv(c, buf, len);
}

// Called by the TLS session to write ciphertext. Lengths are capped at 0x7FFFFFFF so the count
// fits in int, and MG_IO_WAIT becomes WANT_WRITE so the session reports a retry rather than a
// failure.
int mg_tls_net_send(void* connection, const uint8_t* buf, size_t len) {
    auto* c = static_cast<struct mg_connection*>(connection);
    const long n = mg_io_send(c, buf, len > 0x7FFFFFFF ? 0x7FFFFFFF : len);
    if (n >= 0) return static_cast<int>(n);
    if (n == MG_IO_WAIT) return MG_TLS_ERR_WANT_WRITE;
    if (n == MG_IO_RESET) return MG_TLS_ERR_NET_CONN_RESET;
    return MG_TLS_ERR_NET_SEND_FAILED;
}

// Maps results the same way for reads, with MG_IO_WAIT becoming WANT_READ.
int mg_tls_net_recv(void* connection, uint8_t* buf, size_t len) {
    auto* c = static_cast<struct mg_connection*>(connection);
    const long n = mg_io_recv(c, buf, len > 0x7FFFFFFF ? 0x7FFFFFFF : len);
    if (n >= 0) return static_cast<int>(n);
    if (n == MG_IO_WAIT) return MG_TLS_ERR_WANT_READ;
    if (n == MG_IO_RESET) return MG_TLS_ERR_NET_CONN_RESET;
    return MG_TLS_ERR_NET_RECV_FAILED;
}

// Frees the session before the config, key and certificates it refers to. c->tls and both flags
// are cleared, so a second call returns at once.
void mg_tls_free(struct mg_connection* c) {
    auto* tls = static_cast<struct mg_tls*>(c->tls);
    if (tls == nullptr) return;
    mg_tls_session_free(tls->ssl);
    mg_tls_config_free(tls->conf);
    mg_tls_key_free(tls->pk);
    mg_tls_certs_free(tls->cert);
    mg_tls_certs_free(tls->ca);
    free(tls);
    c->tls = nullptr;
    c->is_tls = 0;
    c->is_tls_hs = 0;
}

namespace {

// Returns 0 on success, the result the TLS layer expects.
int layer_random(void*, uint8_t* buf, size_t len) {
    return mg_random(buf, len) ? 0 : MG_TLS_ERR_INTERNAL_ERROR;
}

// opts->ca as the port parses it: PEM with its terminating zero counted, else DER.
int load_ca(struct mg_tls_certs* ca, struct mg_str text) {
    // Empty text loads no CA and counts as success.
    if (text.len == 0) return 0;
    auto* copy = static_cast<uint8_t*>(malloc(text.len + 1));
    if (copy == nullptr) return MG_TLS_ERR_ALLOC_FAILED;
    memcpy(copy, text.buf, text.len);
    copy[text.len] = 0;
    // Text starting with '-' is parsed as PEM, as in "-----BEGIN".
    const int r = text.buf[0] == '-' ? mg_tls_certs_parse(ca, copy, text.len + 1)
                                     : mg_tls_certs_parse_der(ca, copy, text.len);
    free(copy);
    return r;
}

}  // namespace

// Each stage runs only if the one before returned 0: config, CA, session setup after the config is
// complete, then the hostname. step names the stage for the message, and a negative code r prints
// negated in hex, so -0x2700 shows as "-0x2700". On failure everything is freed before mg_error.
// Peer verification is required, and versions 1.2 to 1.3 are allowed.
void mg_tls_init(struct mg_connection* c, const struct mg_tls_opts* opts) {
    auto* tls = static_cast<struct mg_tls*>(calloc(1, sizeof(struct mg_tls)));
    if (tls == nullptr) {
        mg_error(c, "TLS out of memory");
        return;
    }
    c->tls = tls;
    tls->ca = mg_tls_certs_new();
    tls->conf = mg_tls_config_new();
    tls->ssl = mg_tls_session_new();
    const char* step = "out of memory";
    int r = MG_TLS_ERR_ALLOC_FAILED;
    char name[256] = "";
    // The name must fit in 256 bytes together with its terminator.
    if (opts->name.len >= sizeof name) {
        step = "server name too long";
        r = MG_TLS_ERR_BAD_INPUT_DATA;
    } else if (tls->ca != nullptr && tls->conf != nullptr && tls->ssl != nullptr) {
        memcpy(name, opts->name.buf, opts->name.len);
        name[opts->name.len] = '\0';
        step = "config";
        r = mg_tls_config_defaults(tls->conf, true);
        if (r == 0) {
            mg_tls_config_random(tls->conf, layer_random, nullptr);
            mg_tls_config_versions(tls->conf, MG_TLS_VERSION_1_2, MG_TLS_VERSION_1_3);
            step = "CA";
            r = load_ca(tls->ca, opts->ca);
        }
        if (r == 0) {
            mg_tls_config_ca_chain(tls->conf, tls->ca);
            mg_tls_config_verify_required(tls->conf, true);
            step = "setup";
            r = mg_tls_session_setup(tls->ssl, tls->conf);
        }
        // An empty name skips setting the hostname.
        if (r == 0 && name[0] != '\0') {
            step = "server name";
            r = mg_tls_session_hostname(tls->ssl, name);
        }
    }
    if (r != 0) {
        mg_tls_free(c);
        mg_error(c, "TLS %s error -0x%04X", step, static_cast<unsigned>(-r));
        return;
    }
    // Binds c as the context passed to the send and receive adapters; is_tls_hs marks the
    // handshake as pending.
    mg_tls_session_bio(tls->ssl, c, mg_tls_net_send, mg_tls_net_recv);
    c->is_tls = 1;
    c->is_tls_hs = 1;
}

// WANT_READ or WANT_WRITE leaves is_tls_hs set and reports nothing, so a later call continues the
// handshake. Success clears the flag and raises MG_EV_TLS_HS.
void mg_tls_handshake(struct mg_connection* c) {
    auto* tls = static_cast<struct mg_tls*>(c->tls);
    if (tls == nullptr || tls->ssl == nullptr) {
        mg_error(c, "TLS handshake without a session");
        return;
    }
    const int r = mg_tls_session_handshake(tls->ssl);
    if (r == 0) {
        c->is_tls_hs = 0;
        mg_call(c, MG_EV_TLS_HS, nullptr);
    } else if (r != MG_TLS_ERR_WANT_READ && r != MG_TLS_ERR_WANT_WRITE) {
        mg_error(c, "TLS handshake failed -0x%04X", static_cast<unsigned>(-r));
    }
}

// Dereferences c->tls without a check, so it needs the session from mg_tls_init. Failures other
// than wait and reset also go to mg_error.
long mg_tls_recv(struct mg_connection* c, void* buf, size_t len) {
    auto* tls = static_cast<struct mg_tls*>(c->tls);
    const int n = mg_tls_session_read(tls->ssl, static_cast<uint8_t*>(buf), len);
    if (n >= 0) return n;
    if (n == MG_TLS_ERR_WANT_READ || n == MG_TLS_ERR_WANT_WRITE) return MG_IO_WAIT;
    if (n == MG_TLS_ERR_NET_CONN_RESET) return MG_IO_RESET;
    mg_error(c, "TLS receive failed -0x%04X", static_cast<unsigned>(-n));
    return MG_IO_ERR;
}

long mg_tls_send(struct mg_connection* c, const void* buf, size_t len) {
    auto* tls = static_cast<struct mg_tls*>(c->tls);
    const int n = mg_tls_session_write(tls->ssl, static_cast<const uint8_t*>(buf), len);
    if (n >= 0) return n;
    if (n == MG_TLS_ERR_WANT_READ || n == MG_TLS_ERR_WANT_WRITE) return MG_IO_WAIT;
    if (n == MG_TLS_ERR_NET_CONN_RESET) return MG_IO_RESET;
    mg_error(c, "TLS send failed -0x%04X", static_cast<unsigned>(-n));
    return MG_IO_ERR;
}

// Returns 0 without TLS or during the handshake; otherwise it returns the plain bytes already held
// in the session.
size_t mg_tls_pending(struct mg_connection* c) {
    auto* tls = static_cast<struct mg_tls*>(c->tls);
    return tls != nullptr && !c->is_tls_hs ? mg_tls_session_pending(tls->ssl) : 0;
}
