// The TLS port (mongoose_tls_port.h) on the host's OpenSSL 3: chains are stacks of X509, a
// configuration is an SSL_CTX of its own, a session an SSL over a BIO that calls the port's two
// I/O functions. OpenSSL's own memory comes from the C library (HostHeapScope), the port's
// records from the calling thread's heap.
//
// What differs from the device's TLS library, and how it is made to look the same:
// - A sign-message key is a key of a small provider of ours (tls_port_openssl_key.cpp), whose
//   ECDSA signature hands the whole TLS 1.3 CertificateVerify content to the key's function.
// - OpenSSL never picks a TLS 1.3 signature scheme whose curve is not the key's, where the
//   device's library takes the first scheme of the server's list that a key of its size can make
//   (ecdsa_secp384r1_sha384 for a 256-bit key, when the server asks for nothing else). So when a
//   server's certificate request names no scheme with SHA-256 for an EC key but one with a longer
//   hash, the key's function is asked to sign with that hash, as the device's library would, and
//   its refusal fails the handshake with its code.
// - OpenSSL draws its randomness from its own generator; the configured random source is kept
//   and not called.
// - The debug callback is kept; OpenSSL writes no debug lines through it.
// - A client offers the TLS 1.3 suites with SHA-256 first (mg_tls_config_defaults).
#include <string.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <host_heap_scope.h>
#include <mongoose_tls_port.h>

#include "tls_port_openssl_key.h"

struct mg_tls_certs {
    STACK_OF(X509) * certs;
};

struct mg_tls_key {
    EVP_PKEY* pkey;  // a parsed key; for a sign-message key, made when it is installed
    const mg_tls_key_sign_message* sign_type;
    void* sign_context;
    int sign_error;  // the last code of the key's function, 0 for none
};

struct mg_tls_config {
    SSL_CTX* ctx;
    bool client;
    mg_tls_random_fn random;
    void* random_context;
    mg_tls_debug_fn debug;
    void* debug_context;
    mg_tls_key* own_key;
    X509_STORE* store;
};

struct mg_tls_session {
    SSL* ssl;
    mg_tls_key* own_key;
    void* io_context;
    mg_tls_send_fn send;
    mg_tls_recv_fn recv;
    int io_error;  // the last failure code of the I/O functions, 0 for none
    char alpn[256];
};

namespace {

// Back on the firmware's heap while the port calls the firmware (its I/O, its key's function)
// from inside OpenSSL, where the one HostHeapScope of the port's entry is open.
struct HostHeapScopeExit {
    HostHeapScopeExit() { host_heap_scope_leave(); }
    ~HostHeapScopeExit() { host_heap_scope_enter(); }
    HostHeapScopeExit(const HostHeapScopeExit&) = delete;
    HostHeapScopeExit& operator=(const HostHeapScopeExit&) = delete;
};

template <typename T>
T* alloc_record() {
    auto* r = static_cast<T*>(calloc(1, sizeof(T)));
    return r;
}

// The BIO: the session's I/O functions.
int bio_write(BIO* bio, const char* data, int len) {
    auto* s = static_cast<mg_tls_session*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    HostHeapScopeExit firmware;
    const int n =
        s->send(s->io_context, reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(len));
    if (n >= 0) return n;
    if (n == MG_TLS_ERR_WANT_WRITE || n == MG_TLS_ERR_WANT_READ) {
        BIO_set_retry_write(bio);
    } else {
        s->io_error = n;
    }
    return -1;
}

int bio_read(BIO* bio, char* data, int len) {
    auto* s = static_cast<mg_tls_session*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    HostHeapScopeExit firmware;
    const int n =
        s->recv(s->io_context, reinterpret_cast<uint8_t*>(data), static_cast<size_t>(len));
    if (n > 0) return n;
    if (n == 0) {
        s->io_error = MG_TLS_ERR_CONN_EOF;
        return 0;
    }
    if (n == MG_TLS_ERR_WANT_READ || n == MG_TLS_ERR_WANT_WRITE) {
        BIO_set_retry_read(bio);
    } else {
        s->io_error = n;
    }
    return -1;
}

long bio_ctrl(BIO*, int cmd, long, void*) {
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* bio_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "mg_tls_port");
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_ctrl(m, bio_ctrl);
        return m;
    }();
    return method;
}

int key_sign(mg_tls_key* key, int md, const uint8_t* message, size_t len, uint8_t* signature,
             size_t size, size_t* signature_len) {
    HostHeapScopeExit firmware;
    const int r =
        key->sign_type->sign(key->sign_context, md, message, len, signature, size, signature_len);
    key->sign_error = r;
    return r;
}

// The certificate request's schemes, as the device's library would choose among them (see the
// top): nothing to do when one of them is SHA-256 with an EC key, else the key's function is
// asked with the first longer hash of an EC scheme.
int client_cert_cb(SSL* ssl, void* arg) {
    auto* s = static_cast<mg_tls_session*>(arg);
    mg_tls_key* key = s->own_key;
    if (key == nullptr || key->sign_type == nullptr) return 1;
    const int count = SSL_get_sigalgs(ssl, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    int longer = MG_TLS_MD_NONE;
    for (int i = 0; i < count; ++i) {
        int sign = 0, hash = 0;
        SSL_get_sigalgs(ssl, i, &sign, &hash, nullptr, nullptr, nullptr);
        if (sign != EVP_PKEY_EC) continue;
        const int md = tls_port_openssl_md_of_nid(hash);
        if (md == MG_TLS_MD_SHA256) return 1;
        if (longer == MG_TLS_MD_NONE && (md == MG_TLS_MD_SHA384 || md == MG_TLS_MD_SHA512)) {
            longer = md;
        }
    }
    if (longer == MG_TLS_MD_NONE) return 1;
    static const uint8_t kNothing[1] = {0};
    uint8_t signature[80];
    size_t length = 0;
    const int r = key_sign(key, longer, kNothing, 0, signature, sizeof signature, &length);
    if (r != 0) return 0;
    key->sign_error = MG_TLS_ERR_FEATURE_UNAVAILABLE;  // a signature no peer would accept
    return 0;
}

int session_error(mg_tls_session* s, int ret) {
    const int e = SSL_get_error(s->ssl, ret);
    if (e == SSL_ERROR_WANT_READ) return MG_TLS_ERR_WANT_READ;
    if (e == SSL_ERROR_WANT_WRITE) return MG_TLS_ERR_WANT_WRITE;
    if (e == SSL_ERROR_ZERO_RETURN) return MG_TLS_ERR_PEER_CLOSE_NOTIFY;
    const unsigned long queued = ERR_peek_last_error();
    ERR_clear_error();
    if (s->own_key != nullptr && s->own_key->sign_error != 0) return s->own_key->sign_error;
    if (s->io_error != 0) return s->io_error;
    if (e == SSL_ERROR_SYSCALL) return MG_TLS_ERR_CONN_EOF;
    if (SSL_get_verify_result(s->ssl) != X509_V_OK) return MG_TLS_ERR_X509_CERT_VERIFY_FAILED;
    switch (ERR_GET_REASON(queued)) {
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_WRONG_SSL_VERSION:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_NO_PROTOCOLS_AVAILABLE:
            return MG_TLS_ERR_BAD_PROTOCOL_VERSION;
        case SSL_R_CERTIFICATE_VERIFY_FAILED:
            return MG_TLS_ERR_X509_CERT_VERIFY_FAILED;
        case SSL_R_LENGTH_MISMATCH:
        case SSL_R_BAD_PACKET_LENGTH:
        case SSL_R_RECORD_LENGTH_MISMATCH:
        case SSL_R_PACKET_LENGTH_TOO_LONG:
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_UNEXPECTED_MESSAGE:
        case SSL_R_UNEXPECTED_RECORD:
        case SSL_R_BAD_LENGTH:
        case SSL_R_BAD_EXTENSION:
        case SSL_R_LENGTH_TOO_SHORT:
            return MG_TLS_ERR_DECODE_ERROR;
        default:
            break;
    }
    if (ERR_GET_REASON(queued) >= SSL_AD_REASON_OFFSET) return MG_TLS_ERR_FATAL_ALERT;
    return MG_TLS_ERR_HANDSHAKE_FAILURE;
}

}  // namespace

// Chains.
struct mg_tls_certs* mg_tls_certs_new(void) {
    auto* c = alloc_record<mg_tls_certs>();
    if (c == nullptr) return nullptr;
    HostHeapScope scope;
    c->certs = sk_X509_new_null();
    if (c->certs == nullptr) {
        free(c);
        return nullptr;
    }
    return c;
}

void mg_tls_certs_free(struct mg_tls_certs* c) {
    if (c == nullptr) return;
    {
        HostHeapScope scope;
        sk_X509_pop_free(c->certs, X509_free);
    }
    free(c);
}

int mg_tls_certs_parse_der(struct mg_tls_certs* c, const uint8_t* buf, size_t len) {
    if (c == nullptr || buf == nullptr || len > 0x7FFFFFFF) return MG_TLS_ERR_BAD_INPUT_DATA;
    HostHeapScope scope;
    const unsigned char* p = buf;
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(len));
    ERR_clear_error();
    if (x == nullptr || p != buf + len) {
        X509_free(x);
        return MG_TLS_ERR_X509_INVALID_FORMAT;
    }
    if (sk_X509_push(c->certs, x) <= 0) {
        X509_free(x);
        return MG_TLS_ERR_ALLOC_FAILED;
    }
    return 0;
}

int mg_tls_certs_parse(struct mg_tls_certs* c, const uint8_t* buf, size_t len) {
    if (c == nullptr || buf == nullptr || len > 0x7FFFFFFF) return MG_TLS_ERR_BAD_INPUT_DATA;
    const bool pem = len > 0 && buf[len - 1] == '\0' &&
                     strstr(reinterpret_cast<const char*>(buf), "-----BEGIN CERTIFICATE-----");
    if (!pem) return mg_tls_certs_parse_der(c, buf, len);
    HostHeapScope scope;
    const char* text = reinterpret_cast<const char*>(buf);
    const char* const end = text + strlen(text);
    int parsed = 0, failed = 0, first_error = 0;
    static const char kBegin[] = "-----BEGIN CERTIFICATE-----";
    static const char kEnd[] = "-----END CERTIFICATE-----";
    for (const char* at = strstr(text, kBegin); at != nullptr; at = strstr(at, kBegin)) {
        const char* stop = strstr(at, kEnd);
        if (stop == nullptr) {
            ++failed;
            if (first_error == 0) first_error = MG_TLS_ERR_PEM_NO_HEADER_FOOTER;
            break;
        }
        stop += sizeof kEnd - 1;
        BIO* bio = BIO_new_mem_buf(at, static_cast<int>(stop - at));
        X509* x = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        ERR_clear_error();
        if (x != nullptr && sk_X509_push(c->certs, x) > 0) {
            ++parsed;
        } else {
            X509_free(x);
            ++failed;
            if (first_error == 0) first_error = MG_TLS_ERR_X509_INVALID_FORMAT;
        }
        at = stop < end ? stop : end;
    }
    if (parsed == 0) return first_error != 0 ? first_error : MG_TLS_ERR_X509_CERT_UNKNOWN_FORMAT;
    return failed;
}

size_t mg_tls_certs_count(const struct mg_tls_certs* c) {
    return c != nullptr ? static_cast<size_t>(sk_X509_num(c->certs)) : 0;
}

// Keys.
struct mg_tls_key* mg_tls_key_new(void) {
    return alloc_record<mg_tls_key>();
}

void mg_tls_key_free(struct mg_tls_key* key) {
    if (key == nullptr) return;
    {
        HostHeapScope scope;
        EVP_PKEY_free(key->pkey);
    }
    free(key);
}

namespace {

int refuse_password(char*, int, int, void*) {
    return -1;
}

}  // namespace

int mg_tls_key_parse(struct mg_tls_key* key, const uint8_t* buf, size_t len) {
    if (key == nullptr || buf == nullptr || len > 0x7FFFFFFF) return MG_TLS_ERR_BAD_INPUT_DATA;
    HostHeapScope scope;
    EVP_PKEY* pkey = nullptr;
    if (len > 0 && buf[len - 1] == '\0' &&
        strstr(reinterpret_cast<const char*>(buf), "-----BEGIN")) {
        BIO* bio = BIO_new_mem_buf(buf, static_cast<int>(len - 1));
        pkey = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, refuse_password, nullptr)
                              : nullptr;
        BIO_free(bio);
    } else {
        const unsigned char* p = buf;
        pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(len));
    }
    ERR_clear_error();
    if (pkey == nullptr) return MG_TLS_ERR_PK_KEY_INVALID_FORMAT;
    EVP_PKEY_free(key->pkey);
    key->pkey = pkey;
    key->sign_type = nullptr;
    return 0;
}

int mg_tls_key_setup_sign_message(struct mg_tls_key* key,
                                  const struct mg_tls_key_sign_message* type, void* context) {
    if (key == nullptr || type == nullptr || type->sign == nullptr || type->bits != 256) {
        return MG_TLS_ERR_BAD_INPUT_DATA;
    }
    key->sign_type = type;
    key->sign_context = context;
    return 0;
}

// Settings.
struct mg_tls_config* mg_tls_config_new(void) {
    return alloc_record<mg_tls_config>();
}

void mg_tls_config_free(struct mg_tls_config* conf) {
    if (conf == nullptr) return;
    {
        HostHeapScope scope;
        SSL_CTX_free(conf->ctx);
    }
    free(conf);
}

int mg_tls_config_defaults(struct mg_tls_config* conf, bool client) {
    if (conf == nullptr) return MG_TLS_ERR_BAD_INPUT_DATA;
    HostHeapScope scope;
    SSL_CTX_free(conf->ctx);
    conf->ctx = SSL_CTX_new(client ? TLS_client_method() : TLS_server_method());
    ERR_clear_error();
    if (conf->ctx == nullptr) return MG_TLS_ERR_ALLOC_FAILED;
    conf->client = client;
    // An empty store: only what mg_tls_config_ca_chain adds is trusted.
    conf->store = X509_STORE_new();
    if (conf->store == nullptr) return MG_TLS_ERR_ALLOC_FAILED;
    SSL_CTX_set_cert_store(conf->ctx, conf->store);
    SSL_CTX_set_verify(conf->ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_mode(conf->ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
    // The TLS 1.3 suites with SHA-256 first: the handshake's transcript then has the one hash a
    // co-processor's key signs with, and its CertificateVerify content is 130 bytes.
    SSL_CTX_set_ciphersuites(conf->ctx,
                             "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:"
                             "TLS_AES_256_GCM_SHA384");
    return 0;
}

void mg_tls_config_random(struct mg_tls_config* conf, mg_tls_random_fn random, void* context) {
    conf->random = random;
    conf->random_context = context;
}

void mg_tls_config_debug(struct mg_tls_config* conf, mg_tls_debug_fn debug, void* context, int) {
    conf->debug = debug;
    conf->debug_context = context;
}

void mg_tls_config_versions(struct mg_tls_config* conf, uint16_t min, uint16_t max) {
    if (conf->ctx == nullptr) return;
    HostHeapScope scope;
    SSL_CTX_set_min_proto_version(conf->ctx,
                                  min == MG_TLS_VERSION_1_3 ? TLS1_3_VERSION : TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(conf->ctx,
                                  max == MG_TLS_VERSION_1_2 ? TLS1_2_VERSION : TLS1_3_VERSION);
}

int mg_tls_config_alpn(struct mg_tls_config* conf, const char* const* names) {
    if (conf == nullptr || conf->ctx == nullptr || names == nullptr) {
        return MG_TLS_ERR_BAD_INPUT_DATA;
    }
    uint8_t wire[256];
    size_t n = 0;
    for (const char* const* name = names; *name != nullptr; ++name) {
        const size_t len = strlen(*name);
        if (len == 0 || len > 255 || n + 1 + len > sizeof wire) return MG_TLS_ERR_BAD_INPUT_DATA;
        wire[n++] = static_cast<uint8_t>(len);
        memcpy(wire + n, *name, len);
        n += len;
    }
    HostHeapScope scope;
    return SSL_CTX_set_alpn_protos(conf->ctx, wire, static_cast<unsigned>(n)) == 0
               ? 0
               : MG_TLS_ERR_ALLOC_FAILED;
}

void mg_tls_config_ca_chain(struct mg_tls_config* conf, struct mg_tls_certs* ca) {
    if (conf->store == nullptr || ca == nullptr) return;
    HostHeapScope scope;
    for (int i = 0; i < sk_X509_num(ca->certs); ++i) {
        X509_STORE_add_cert(conf->store, sk_X509_value(ca->certs, i));
    }
    ERR_clear_error();
}

void mg_tls_config_verify_required(struct mg_tls_config* conf, bool required) {
    if (conf->ctx == nullptr) return;
    SSL_CTX_set_verify(conf->ctx, required ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
}

int mg_tls_config_own_cert(struct mg_tls_config* conf, struct mg_tls_certs* chain,
                           struct mg_tls_key* key) {
    if (conf == nullptr || conf->ctx == nullptr || chain == nullptr || key == nullptr ||
        sk_X509_num(chain->certs) == 0) {
        return MG_TLS_ERR_BAD_INPUT_DATA;
    }
    HostHeapScope scope;
    X509* leaf = sk_X509_value(chain->certs, 0);
    if (key->sign_type != nullptr && key->pkey == nullptr) {
        key->pkey = tls_port_openssl_sign_key(leaf, key,
                                              [](void* k, int md, const uint8_t* m, size_t len,
                                                 uint8_t* sig, size_t size, size_t* out) {
                                                  return key_sign(static_cast<mg_tls_key*>(k), md,
                                                                  m, len, sig, size, out);
                                              });
    }
    int ok = key->pkey != nullptr && SSL_CTX_use_certificate(conf->ctx, leaf) == 1 &&
             SSL_CTX_use_PrivateKey(conf->ctx, key->pkey) == 1;
    for (int i = 1; ok && i < sk_X509_num(chain->certs); ++i) {
        ok = SSL_CTX_add1_chain_cert(conf->ctx, sk_X509_value(chain->certs, i)) == 1;
    }
    ERR_clear_error();
    if (!ok) return MG_TLS_ERR_BAD_INPUT_DATA;
    conf->own_key = key;
    return 0;
}

// Sessions.
struct mg_tls_session* mg_tls_session_new(void) {
    return alloc_record<mg_tls_session>();
}

void mg_tls_session_free(struct mg_tls_session* s) {
    if (s == nullptr) return;
    {
        HostHeapScope scope;
        SSL_free(s->ssl);
    }
    free(s);
}

int mg_tls_session_setup(struct mg_tls_session* s, const struct mg_tls_config* conf) {
    if (s == nullptr || conf == nullptr || conf->ctx == nullptr || s->ssl != nullptr) {
        return MG_TLS_ERR_BAD_INPUT_DATA;
    }
    HostHeapScope scope;
    s->ssl = SSL_new(conf->ctx);
    BIO* bio = s->ssl != nullptr ? BIO_new(bio_method()) : nullptr;
    ERR_clear_error();
    if (bio == nullptr) {
        SSL_free(s->ssl);
        s->ssl = nullptr;
        return MG_TLS_ERR_ALLOC_FAILED;
    }
    BIO_set_data(bio, s);
    BIO_set_init(bio, 1);
    SSL_set_bio(s->ssl, bio, bio);
    s->own_key = conf->own_key;
    if (conf->client) {
        SSL_set_connect_state(s->ssl);
        SSL_set_cert_cb(s->ssl, client_cert_cb, s);
    } else {
        SSL_set_accept_state(s->ssl);
    }
    return 0;
}

int mg_tls_session_hostname(struct mg_tls_session* s, const char* name) {
    if (s == nullptr || s->ssl == nullptr || name == nullptr) return MG_TLS_ERR_BAD_INPUT_DATA;
    HostHeapScope scope;
    X509_VERIFY_PARAM* param = SSL_get0_param(s->ssl);
    int ok;
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(name);
    ERR_clear_error();
    if (address != nullptr) {
        ASN1_OCTET_STRING_free(address);
        ok = X509_VERIFY_PARAM_set1_ip_asc(param, name);  // no SNI for an address
    } else {
        ok = SSL_set_tlsext_host_name(s->ssl, name) == 1 && SSL_set1_host(s->ssl, name) == 1;
    }
    ERR_clear_error();
    return ok ? 0 : MG_TLS_ERR_BAD_INPUT_DATA;
}

void mg_tls_session_bio(struct mg_tls_session* s, void* context, mg_tls_send_fn send,
                        mg_tls_recv_fn recv) {
    s->io_context = context;
    s->send = send;
    s->recv = recv;
}

int mg_tls_session_handshake(struct mg_tls_session* s) {
    if (s == nullptr || s->ssl == nullptr || s->send == nullptr) return MG_TLS_ERR_BAD_INPUT_DATA;
    HostHeapScope scope;
    s->io_error = 0;
    if (s->own_key != nullptr) s->own_key->sign_error = 0;
    const int r = SSL_do_handshake(s->ssl);
    return r == 1 ? 0 : session_error(s, r);
}

int mg_tls_session_read(struct mg_tls_session* s, uint8_t* buf, size_t len) {
    if (s == nullptr || s->ssl == nullptr) return MG_TLS_ERR_BAD_INPUT_DATA;
    HostHeapScope scope;
    s->io_error = 0;
    const int n = SSL_read(s->ssl, buf, len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len));
    if (n > 0) return n;
    const int e = session_error(s, n);
    return e == MG_TLS_ERR_PEER_CLOSE_NOTIFY || e == MG_TLS_ERR_CONN_EOF ? 0 : e;
}

int mg_tls_session_write(struct mg_tls_session* s, const uint8_t* buf, size_t len) {
    if (s == nullptr || s->ssl == nullptr) return MG_TLS_ERR_BAD_INPUT_DATA;
    HostHeapScope scope;
    s->io_error = 0;
    const int n = SSL_write(s->ssl, buf, len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len));
    return n > 0 ? n : session_error(s, n);
}

size_t mg_tls_session_pending(const struct mg_tls_session* s) {
    return s != nullptr && s->ssl != nullptr ? static_cast<size_t>(SSL_pending(s->ssl)) : 0;
}

const char* mg_tls_session_alpn(const struct mg_tls_session* s) {
    if (s == nullptr || s->ssl == nullptr) return nullptr;
    const unsigned char* name = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(s->ssl, &name, &len);
    if (name == nullptr || len == 0) return nullptr;
    auto* own = const_cast<mg_tls_session*>(s);
    memcpy(own->alpn, name, len);
    own->alpn[len] = '\0';
    return own->alpn;
}
