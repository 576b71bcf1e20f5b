// The TLS signing client: the cloud connection's TLS layer signs with a private key that never
// leaves the co-processor, and fetches the certificates of its key slots, over the TLS signing
// channel. What is signed (the message, hashed with SHA-256 on the co-processor) and the DER
// forms of signatures and certificates are in intercom_records.h.
//
// The start-up hook creates the record "tls_crypto_client" (a TlsCryptoClient). One request at a
// time: the client's message buffer and its one-answer queue serve every caller, and its one
// caller is the TLS layer's thread. Each request empties the queue first, so an answer that came
// after its request had given up is never taken for a later one.
//
// The co-processor is a peer: an answer that is not a whole message is logged and dropped; one
// of a type the request did not ask for, or for another key slot, is logged and passed over (the
// request still takes its own answer within its time); a signature larger than the caller's
// buffer is logged and the request fails. An answer that finds the queue full is logged and
// dropped, so the link's receive thread never waits for a caller.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define RECORD_TLS_CRYPTO_CLIENT "tls_crypto_client"

typedef struct TlsCryptoClient TlsCryptoClient;

// An answer not come after this long fails its request.
constexpr uint32_t kTlsCryptoClientTimeoutMs = 200;

// The start-up hook: the client on the TLS signing channel, and its record.
void tls_crypto_client_init(void);

// Signs `data` (`size` bytes, at most 800; see above) with the key of `key_slot`: the DER
// signature into `signature` (`signature_size` bytes of room), its length into
// `signature_length` when given. False when the co-processor does not answer within 200 ms, or
// answers with an error or with an answer that does not fit. A null `data` or `signature`, or a
// size above 800, is a broken invariant.
bool tls_crypto_client_sign(TlsCryptoClient* client, uint8_t key_slot, const uint8_t* data,
                            size_t size, uint8_t* signature, size_t signature_size,
                            size_t* signature_length);

// The DER certificate of `key_slot` in a new buffer (the caller frees it with memmgr_free), its
// length into `length`; null when the co-processor does not answer in time or has none. A null
// `length` is a broken invariant.
uint8_t* tls_crypto_client_get_cert(TlsCryptoClient* client, uint8_t key_slot, size_t* length);

// The client on the TLS signing channel (opened on the record "intercom"), without its record,
// for the hook and the tests; and its receive callback.
TlsCryptoClient* tls_crypto_client_alloc(void);
void tls_crypto_client_rx_callback(const uint8_t* data, size_t size, void* context);
