// The broker connection's TLS: TLS 1.3 only, ALPN "mqtt", the peer's chain verified against the
// CA bundle and its name against the server's host name, and the device's own identity: the
// co-processor's certificate chain (key slot 1, then slot 0) with its key, which never leaves the
// co-processor (every signature of the handshake is made there, through the record
// "tls_crypto_client"), or, for the Custom broker profile, the files "/assets/device.crt",
// "/assets/signing-ca.crt" and "/assets/device.key" of the MQTT application's assets folder.
//
// The CA bundle text (`ca_len` bytes, followed by a terminating zero): absent, empty or
// beginning with "*", nothing is loaded (and the handshake then fails verification, since
// verification is always required); beginning with "-", PEM, parsed with its terminating zero
// counted; anything else one DER certificate of `ca_len` bytes (its length is given, not
// counted up to a zero: DER holds zero bytes).
//
// Runs on the MQTT client's thread; a signature blocks it while the co-processor signs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mongoose.h>

#define MQTT_TLS_TAG "MqttTls"

// Sets up the connection's TLS record (c->tls) and marks the connection as TLS and in handshake.
// On false the record has been freed (mg_tls_free) and the caller closes the connection.
bool mqtt_tls_init(struct mg_connection* c, const char* host, const char* ca_text, size_t ca_len,
                   bool custom_certs);
// Frees the parsed CA chain once the handshake no longer needs it.
void mqtt_tls_free_ca(struct mg_connection* c);

// The co-processor key's signing: only SHA-256 (MG_TLS_MD_SHA256) is taken; the message goes to
// tls_crypto_client_sign with key slot 1. 0, MG_TLS_ERR_INTERNAL_ERROR when the co-processor
// refuses or does not answer in time, MG_TLS_ERR_FEATURE_UNAVAILABLE (with a log line) for
// another hash.
int tls_pk_sign_917(void* context, int md, const uint8_t* message, size_t len, uint8_t* signature,
                    size_t signature_size, size_t* signature_len);
// The CA loading rule above on a chain: 0 or the parse's failure code (logged).
int tls_load_ca(struct mg_tls_certs* ca, const char* ca_text, size_t ca_len);
