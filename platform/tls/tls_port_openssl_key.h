// The sign-message keys of the TLS port's OpenSSL back end: a key of a small provider of ours,
// loaded into a library context of its own, that holds the public half of a certificate and
// signs through a function of the port. Its ECDSA signature ("ECDSA_917") takes the whole
// message to be signed and the digest the caller named, and calls the function with both; the
// key cannot be exported with its private half, so OpenSSL never moves it to another provider.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

typedef int (*TlsPortOpensslSignFn)(void* context, int md, const uint8_t* message, size_t len,
                                    uint8_t* signature, size_t size, size_t* signature_len);

// A key with the public half of `leaf` that signs with sign(context, ...); NULL on failure. The
// caller frees it with EVP_PKEY_free. Inside a HostHeapScope.
EVP_PKEY* tls_port_openssl_sign_key(X509* leaf, void* context, TlsPortOpensslSignFn sign);

// The port's digest id (MG_TLS_MD_*) of an OpenSSL digest NID; MG_TLS_MD_NONE for others.
int tls_port_openssl_md_of_nid(int nid);
