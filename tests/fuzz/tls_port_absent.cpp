// The TLS port (mongoose_tls_port.h) for fuzz targets of the network layer that make no TLS
// connection: every object fails to come into being, so the layer's TLS paths are never taken.
#include <mongoose_tls_port.h>

// Each constructor here returns nullptr, so every object the layer asks for fails to come into
// being.
struct mg_tls_certs* mg_tls_certs_new(void) {
    return nullptr;
}
// The free functions ignore their argument, which is null from the constructors above.
void mg_tls_certs_free(struct mg_tls_certs*) {}
// Both parsers refuse any bytes with the same error code, so no certificate is ever held.
int mg_tls_certs_parse(struct mg_tls_certs*, const uint8_t*, size_t) {
    return MG_TLS_ERR_BAD_INPUT_DATA;
}
int mg_tls_certs_parse_der(struct mg_tls_certs*, const uint8_t*, size_t) {
    return MG_TLS_ERR_BAD_INPUT_DATA;
}
// Zero matches the parsers that never load a certificate.
size_t mg_tls_certs_count(const struct mg_tls_certs*) {
    return 0;
}
struct mg_tls_key* mg_tls_key_new(void) {
    return nullptr;
}
void mg_tls_key_free(struct mg_tls_key*) {}
struct mg_tls_config* mg_tls_config_new(void) {
    return nullptr;
}
void mg_tls_config_free(struct mg_tls_config*) {}
// Defaults fail with the same code as every other fallible call here.
int mg_tls_config_defaults(struct mg_tls_config*, bool) {
    return MG_TLS_ERR_BAD_INPUT_DATA;
}
// The setters accept their arguments and store nothing.
void mg_tls_config_random(struct mg_tls_config*, mg_tls_random_fn, void*) {}
void mg_tls_config_versions(struct mg_tls_config*, uint16_t, uint16_t) {}
void mg_tls_config_ca_chain(struct mg_tls_config*, struct mg_tls_certs*) {}
void mg_tls_config_verify_required(struct mg_tls_config*, bool) {}
struct mg_tls_session* mg_tls_session_new(void) {
    return nullptr;
}
void mg_tls_session_free(struct mg_tls_session*) {}
// Setup, hostname, handshake, read and write all return the bad-input error, so no data ever
// passes through a session.
int mg_tls_session_setup(struct mg_tls_session*, const struct mg_tls_config*) {
    return MG_TLS_ERR_BAD_INPUT_DATA;
}
int mg_tls_session_hostname(struct mg_tls_session*, const char*) {
    return MG_TLS_ERR_BAD_INPUT_DATA;
}
void mg_tls_session_bio(struct mg_tls_session*, void*, mg_tls_send_fn, mg_tls_recv_fn) {}
int mg_tls_session_handshake(struct mg_tls_session*) {
    return MG_TLS_ERR_BAD_INPUT_DATA;
}
int mg_tls_session_read(struct mg_tls_session*, uint8_t*, size_t) {
    return MG_TLS_ERR_BAD_INPUT_DATA;
}
int mg_tls_session_write(struct mg_tls_session*, const uint8_t*, size_t) {
    return MG_TLS_ERR_BAD_INPUT_DATA;
}
// No decrypted bytes ever wait, matching a session that never reads.
size_t mg_tls_session_pending(const struct mg_tls_session*) {
    return 0;
}
