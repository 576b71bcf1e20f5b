// The TLS port under the network layer: certificate chains, private keys, one endpoint's
// settings and one connection's session, as the network layer's TLS record (mongoose.h, struct
// mg_tls) and the cloud connection's set-up use them. The firmware is written against this API
// only; the build picks its back end (the device's TLS library, or the simulator's on the host's
// OpenSSL).
//
// Results are those of the device's TLS library: 0 for success, a negative code (below) for a
// failure, a positive byte count where one is read or written. A back end maps its own failures
// onto these codes, so the firmware's logs and its callers read the same numbers everywhere.
//
// A key may sign elsewhere: a sign-message key (mg_tls_key_setup_sign_message) is handed the
// whole message a signature is made of (for a TLS 1.3 CertificateVerify: 64 spaces, the context
// string, a zero byte and the transcript hash) and the hash algorithm the handshake chose, and it
// hashes and signs it itself; its public half is that of the leaf certificate it is installed
// with (mg_tls_config_own_cert). A code it returns fails the handshake with that code.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Failure codes.
enum {
    MG_TLS_ERR_NET_RECV_FAILED = -0x004C,
    MG_TLS_ERR_NET_SEND_FAILED = -0x004E,
    MG_TLS_ERR_NET_CONN_RESET = -0x0050,
    MG_TLS_ERR_PEM_NO_HEADER_FOOTER = -0x1080,
    MG_TLS_ERR_X509_INVALID_FORMAT = -0x2180,
    MG_TLS_ERR_X509_CERT_VERIFY_FAILED = -0x2700,
    MG_TLS_ERR_X509_CERT_UNKNOWN_FORMAT = -0x2780,
    MG_TLS_ERR_PK_KEY_INVALID_FORMAT = -0x3D00,
    MG_TLS_ERR_WANT_WRITE = -0x6880,
    MG_TLS_ERR_WANT_READ = -0x6900,
    MG_TLS_ERR_INTERNAL_ERROR = -0x6C00,
    MG_TLS_ERR_HANDSHAKE_FAILURE = -0x6E00,
    MG_TLS_ERR_BAD_PROTOCOL_VERSION = -0x6E80,
    MG_TLS_ERR_FEATURE_UNAVAILABLE = -0x7080,
    MG_TLS_ERR_BAD_INPUT_DATA = -0x7100,
    MG_TLS_ERR_CONN_EOF = -0x7280,
    MG_TLS_ERR_DECODE_ERROR = -0x7300,
    MG_TLS_ERR_FATAL_ALERT = -0x7780,
    MG_TLS_ERR_PEER_CLOSE_NOTIFY = -0x7880,
    MG_TLS_ERR_ALLOC_FAILED = -0x7F00,
};

// Hash algorithms, by the device's TLS library's numbers.
enum {
    MG_TLS_MD_NONE = 0x00,
    MG_TLS_MD_SHA1 = 0x05,
    MG_TLS_MD_SHA224 = 0x08,
    MG_TLS_MD_SHA256 = 0x09,
    MG_TLS_MD_SHA384 = 0x0A,
    MG_TLS_MD_SHA512 = 0x0B,
};

// Protocol versions.
#define MG_TLS_VERSION_1_2 0x0303
#define MG_TLS_VERSION_1_3 0x0304

// A chain of X.509 certificates, the first one parsed first.
struct mg_tls_certs;
struct mg_tls_certs* mg_tls_certs_new(void);
void mg_tls_certs_free(struct mg_tls_certs* certs);  // NULL: nothing
// Appends the certificates of buf: PEM ones when the text ends in its terminating zero (counted
// in len) and holds a PEM header, else one DER certificate. 0, or a failure code; PEM text of
// which some certificates parse and some do not gives the number that did not.
int mg_tls_certs_parse(struct mg_tls_certs* certs, const uint8_t* buf, size_t len);
// Appends the one DER certificate of buf.
int mg_tls_certs_parse_der(struct mg_tls_certs* certs, const uint8_t* buf, size_t len);
size_t mg_tls_certs_count(const struct mg_tls_certs* certs);

// A private key.
struct mg_tls_key;
struct mg_tls_key* mg_tls_key_new(void);
void mg_tls_key_free(struct mg_tls_key* key);  // NULL: nothing
// Parses a key without a password: PEM text ending in its terminating zero (counted in len), or
// DER (bytes after its end are left). 0 or MG_TLS_ERR_PK_KEY_INVALID_FORMAT.
int mg_tls_key_parse(struct mg_tls_key* key, const uint8_t* buf, size_t len);
// A key that signs elsewhere (above): an EC key of `bits` bits whose signatures (DER) `sign`
// makes; `sign` returns 0 or a failure code.
typedef int (*mg_tls_sign_message_fn)(void* context, int md, const uint8_t* message, size_t len,
                                      uint8_t* signature, size_t signature_size,
                                      size_t* signature_len);
struct mg_tls_key_sign_message {
    const char* name;
    size_t bits;
    mg_tls_sign_message_fn sign;
};
int mg_tls_key_setup_sign_message(struct mg_tls_key* key,
                                  const struct mg_tls_key_sign_message* type, void* context);

// One endpoint's settings, shared by its sessions; the chains and the key it is given stay the
// caller's and must outlive it.
struct mg_tls_config;
typedef int (*mg_tls_random_fn)(void* context, uint8_t* buf, size_t len);
typedef void (*mg_tls_debug_fn)(void* context, int level, const char* file, int line,
                                const char* text);
struct mg_tls_config* mg_tls_config_new(void);
void mg_tls_config_free(struct mg_tls_config* conf);  // NULL: nothing
// A client's (or server's) defaults for a stream transport. 0 or a failure code.
int mg_tls_config_defaults(struct mg_tls_config* conf, bool client);
void mg_tls_config_random(struct mg_tls_config* conf, mg_tls_random_fn random, void* context);
void mg_tls_config_debug(struct mg_tls_config* conf, mg_tls_debug_fn debug, void* context,
                         int threshold);
void mg_tls_config_versions(struct mg_tls_config* conf, uint16_t min, uint16_t max);
// The ALPN names offered, a list ending in NULL that must outlive the settings.
int mg_tls_config_alpn(struct mg_tls_config* conf, const char* const* names);
// The CA chain peers are checked against (an empty chain trusts no one).
void mg_tls_config_ca_chain(struct mg_tls_config* conf, struct mg_tls_certs* ca);
// Whether a peer's chain must verify; a failed check then fails the handshake.
void mg_tls_config_verify_required(struct mg_tls_config* conf, bool required);
// The own chain (leaf first) and its key. 0 or a failure code.
int mg_tls_config_own_cert(struct mg_tls_config* conf, struct mg_tls_certs* chain,
                           struct mg_tls_key* key);

// One connection's session. Its I/O goes through the two functions of mg_tls_session_bio,
// which return a byte count (0: the peer closed) or a failure code (MG_TLS_ERR_WANT_* when
// nothing can move now).
struct mg_tls_session;
typedef int (*mg_tls_send_fn)(void* context, const uint8_t* buf, size_t len);
typedef int (*mg_tls_recv_fn)(void* context, uint8_t* buf, size_t len);
struct mg_tls_session* mg_tls_session_new(void);
void mg_tls_session_free(struct mg_tls_session* s);  // NULL: nothing
int mg_tls_session_setup(struct mg_tls_session* s, const struct mg_tls_config* conf);
// The peer's name, sent for SNI (a name, not an address) and checked against its certificate.
int mg_tls_session_hostname(struct mg_tls_session* s, const char* name);
void mg_tls_session_bio(struct mg_tls_session* s, void* context, mg_tls_send_fn send,
                        mg_tls_recv_fn recv);
// One step of the handshake: 0 once it is done, MG_TLS_ERR_WANT_* while it waits for I/O, or a
// failure code (MG_TLS_ERR_X509_CERT_VERIFY_FAILED when the peer's chain did not verify).
int mg_tls_session_handshake(struct mg_tls_session* s);
// Plain bytes: a count, 0 when the peer closed, or a failure code.
int mg_tls_session_read(struct mg_tls_session* s, uint8_t* buf, size_t len);
int mg_tls_session_write(struct mg_tls_session* s, const uint8_t* buf, size_t len);
// Plain bytes already decrypted and waiting to be read.
size_t mg_tls_session_pending(const struct mg_tls_session* s);
// The ALPN name the peer agreed to, NULL for none.
const char* mg_tls_session_alpn(const struct mg_tls_session* s);

#ifdef __cplusplus
}
#endif
