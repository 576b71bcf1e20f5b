/*
 * Builds the TLS record of an MQTT broker connection. mqtt_tls_init allocates the CA chain, the
 * own chain, the key, the session and the configuration, and sets TLS 1.3 with ALPN and required
 * verification. It then loads the CA and the device identity, and binds the session to the
 * connection's send and receive. The identity comes either from the co-processor, as two slot
 * certificates plus a key whose signing is handed to tls_pk_sign_917, or from three asset files.
 * Each step runs only while every earlier one succeeded, and any failure frees the whole record
 * through mg_tls_free.
 */
#include "mqtt_tls.h"

#include <stdlib.h>
#include <string.h>

#include <storage.h>
#include <tls_crypto_client.h>
#include <device_seal.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>

namespace {

// Slot 1 gives both the first certificate of the chain and every signature, so the key that signs
// is the one the leaf certificate names.
constexpr uint8_t kClientKeySlot = 1;
constexpr uint8_t kIssuerSlot = 0;
// A certificate or key file larger than this is refused before anything is allocated for it.
constexpr uint64_t kMaxIdentityFile = 16u * 1024u;

constexpr char kDeviceCertPath[] = "/assets/device.crt";
constexpr char kSigningCaPath[] = "/assets/signing-ca.crt";
constexpr char kDeviceKeyPath[] = "/assets/device.key";
constexpr char kKeySealPurpose[] = "mqtt/device.key";

// The list ends in nullptr, the form mg_tls_config_alpn takes.
const char* const mqtt_alpn_list[] = {"mqtt", nullptr};

// Handed to mg_tls_key_setup_sign_message so the layer calls tls_pk_sign_917 instead of using a
// parsed key.
const struct mg_tls_key_sign_message tls_pk_wrap_917 = {"ECDSA_917", 256, tls_pk_sign_917};

// Always reports success; the bytes come from mg_random.
int tls_random(void*, uint8_t* buf, size_t len) {
    mg_random(buf, len);
    return 0;
}

// The context is the connection given to mg_tls_config_debug in mqtt_tls_init. One trailing
// newline is dropped so the log line carries no empty tail.
void tls_debug_cb(void* context, int level, const char*, int, const char* text) {
    auto* c = static_cast<struct mg_connection*>(context);
    size_t len = strlen(text);
    if (len > 0 && text[len - 1] == '\n') --len;
    vesk_log_info(MQTT_TLS_TAG, "%lu %d %.*s", c->id, level, static_cast<int>(len), text);
}

// Layer codes are negative and are logged with a leading minus, so r = -0x10 prints "-0x0010".
unsigned code_of(int r) {
    return static_cast<unsigned>(-r);
}

// The certificates of both co-processor slots, leaf first.
bool tls_load_cert_from_917(struct mg_tls_certs* chain) {
    // Opened once for both slots and closed on every path, since each failure only breaks out of
    // the loop.
    auto* client = static_cast<TlsCryptoClient*>(vesk_record_open(RECORD_TLS_CRYPTO_CLIENT));
    bool ok = true;
    const uint8_t slots[] = {kClientKeySlot, kIssuerSlot};
    for (uint8_t slot : slots) {
        size_t length = 0;
        // On a null result the loop stops; certificates already parsed stay in the chain and go
        // with the record.
        uint8_t* der = tls_crypto_client_get_cert(client, slot, &length);
        if (der == nullptr) {
            vesk_log_error(MQTT_TLS_TAG, "Cert get error (slot %u)", static_cast<unsigned>(slot));
            ok = false;
            break;
        }
        const int r = mg_tls_certs_parse_der(chain, der, length);
        // The DER copy is freed whether or not it parsed.
        memmgr_free(der);
        if (r != 0) {
            vesk_log_error(MQTT_TLS_TAG, "Cert parse error -0x%04X", code_of(r));
            ok = false;
            break;
        }
    }
    vesk_record_close(RECORD_TLS_CRYPTO_CLIENT);
    return ok;
}

// A whole file in a new buffer one byte longer, ending in a zero: its length with the zero, 0
// on failure (logged with `what`: "Cert" or "Key").
size_t read_identity_file(Storage* storage, const char* path, const char* what, uint8_t** out) {
    *out = nullptr;
    // Closed and freed on every path, a failed open included.
    File* file = storage_file_alloc(storage);
    size_t length = 0;
    if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        vesk_log_error(MQTT_TLS_TAG, "%s file error: %s", what, storage_file_get_error_desc(file));
    } else {
        const uint64_t size = storage_file_size(file);
        // The size is checked before anything is allocated. One extra byte holds the zero, so a
        // 1200-byte file gets a 1201-byte buffer and a returned length of 1201.
        auto* buf = size <= kMaxIdentityFile
                        ? static_cast<uint8_t*>(memmgr_malloc(static_cast<size_t>(size) + 1))
                        : nullptr;
        // A short read counts as a failure, and *out stays null.
        if (buf == nullptr || storage_file_read(file, buf, static_cast<size_t>(size)) != size) {
            vesk_log_error(MQTT_TLS_TAG, "%s file read error", what);
            memmgr_free(buf);
        } else {
            buf[size] = 0;
            *out = buf;
            length = static_cast<size_t>(size) + 1;
        }
    }
    storage_file_close(file);
    storage_file_free(file);
    return length;
}

bool tls_load_cert_from_file(Storage* storage, const char* path, struct mg_tls_certs* chain) {
    uint8_t* buf = nullptr;
    // The length counts the terminating zero, which is what mg_tls_certs_parse is given.
    const size_t length = read_identity_file(storage, path, "Cert", &buf);
    if (length == 0) return false;
    const int r = mg_tls_certs_parse(chain, buf, length);
    memmgr_free(buf);
    if (r != 0) {
        vesk_log_error(MQTT_TLS_TAG, "Cert parse error -0x%04X", code_of(r));
        return false;
    }
    return true;
}

// The key file holds the key sealed to this device (device_seal.h); a plain key (PEM or DER) is
// still read, and sealed in its file once it has parsed. No byte of the key is logged, and no copy
// of it is left in memory.
bool tls_load_key_from_file(Storage* storage, const char* path, struct mg_tls_key* key) {
    uint8_t* buf = nullptr;
    size_t length = read_identity_file(storage, path, "Key", &buf);
    if (length == 0) return false;
    const auto* text = reinterpret_cast<const char*>(buf);
    // Both checks work on the file's bytes, length - 1, without the zero.
    const bool sealed = device_seal_is_sealed(text, length - 1);
    uint8_t* plain = buf;
    if (sealed) {
        // The unseal gets a capacity of length - 1, which leaves one byte for the zero written
        // after it.
        plain = static_cast<uint8_t*>(memmgr_malloc(length));
        size_t n = 0;
        if (!device_unseal(kKeySealPurpose, text, length - 1, plain, length - 1, &n)) {
            // A failed unseal leaves an empty text of length 0, which the parse rejects.
            n = 0;  // parsed as nothing: a parse error below
        }
        plain[n] = 0;
        // A sealed PEM key is parsed with its terminating zero, as the plain one is.
        length = n > 0 && plain[0] == '-' ? n + 1 : n;
    }
    const int r = mg_tls_key_parse(key, plain, length);
    // Only a plain key that parsed is sealed, so the file is never replaced by bytes that would
    // not load. A failed write only warns, and the key is still used.
    if (r == 0 && !sealed) {
        VeskString* seal = vesk_string_alloc();
        device_seal(kKeySealPurpose, plain, length - 1, seal);  // the file's bytes
        if (storage_simply_write_entire_file(storage, path, vesk_string_get_cstr(seal),
                                             vesk_string_size(seal))) {
            vesk_log_info(MQTT_TLS_TAG, "Key file sealed");
        } else {
            vesk_log_warn(MQTT_TLS_TAG, "Key file not sealed: write failed");
        }
        vesk_string_free(seal);
    }
    // Both buffers are wiped before they are freed, and before the error is logged, which carries
    // only the code.
    memset(plain, 0, length);
    if (plain != buf) {
        memmgr_free(plain);
        memset(buf, 0, strlen(text));
    }
    memmgr_free(buf);
    if (r != 0) {
        vesk_log_error(MQTT_TLS_TAG, "Key parse error -0x%04X", code_of(r));
        return false;
    }
    return true;
}

// The Custom profile's identity from the MQTT application's assets folder.
bool load_identity_from_files(struct mg_tls* tls) {
    // The storage record is held across all three loads. Both certificates go into tls->cert,
    // device first. The && stops at the first failure, so later files are not read.
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    const bool ok = tls_load_cert_from_file(storage, kDeviceCertPath, tls->cert) &&
                    tls_load_cert_from_file(storage, kSigningCaPath, tls->cert) &&
                    tls_load_key_from_file(storage, kDeviceKeyPath, tls->pk);
    vesk_record_close(RECORD_STORAGE);
    return ok;
}

}  // namespace

int tls_pk_sign_917(void*, int md, const uint8_t* message, size_t len, uint8_t* signature,
                    size_t signature_size, size_t* signature_len) {
    // Any hash but SHA-256 is refused before the co-processor is touched.
    if (md != MG_TLS_MD_SHA256) {
        vesk_log_error(MQTT_TLS_TAG, "Unsupported MD algorithm 0x%02X", static_cast<unsigned>(md));
        return MG_TLS_ERR_FEATURE_UNAVAILABLE;
    }
    // The record is opened and closed for each signature.
    auto* client = static_cast<TlsCryptoClient*>(vesk_record_open(RECORD_TLS_CRYPTO_CLIENT));
    const bool ok = tls_crypto_client_sign(client, kClientKeySlot, message, len, signature,
                                           signature_size, signature_len);
    vesk_record_close(RECORD_TLS_CRYPTO_CLIENT);
    return ok ? 0 : MG_TLS_ERR_INTERNAL_ERROR;
}

int tls_load_ca(struct mg_tls_certs* ca, const char* ca_text, size_t len) {
    // Nothing loaded still returns 0, so an absent bundle does not fail mqtt_tls_init here.
    if (ca_text == nullptr || len == 0 || ca_text[0] == '*') return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(ca_text);
    // PEM counts the zero that follows the text, so 1000 bytes are parsed as 1001.
    const int r = ca_text[0] == '-' ? mg_tls_certs_parse(ca, bytes, len + 1)
                                    : mg_tls_certs_parse_der(ca, bytes, len);
    if (r != 0) vesk_log_error(MQTT_TLS_TAG, "Cert parse error -0x%04X", code_of(r));
    return r;
}

bool mqtt_tls_init(struct mg_connection* c, const char* host, const char* ca_text, size_t ca_len,
                   bool custom_certs) {
    // The record as the layer frees it (mg_tls_free).
    auto* tls = static_cast<struct mg_tls*>(calloc(1, sizeof(struct mg_tls)));
    // Set before anything is checked, so mg_tls_free(c) can release whatever was created.
    c->tls = tls;
    tls->ca = mg_tls_certs_new();
    tls->cert = mg_tls_certs_new();
    tls->pk = mg_tls_key_new();
    tls->ssl = mg_tls_session_new();
    tls->conf = mg_tls_config_new();
    // Any failed allocation skips the defaults and goes to the same error path, with
    // MG_TLS_ERR_ALLOC_FAILED.
    bool ok = tls->ca && tls->cert && tls->pk && tls->ssl && tls->conf;
    if (ok) mg_tls_config_debug(tls->conf, tls_debug_cb, c, 0);
    int r = ok ? mg_tls_config_defaults(tls->conf, true) : MG_TLS_ERR_ALLOC_FAILED;
    if (r != 0) {
        mg_error(c, "Config defaults -%04X", code_of(r));
        ok = false;
    }
    if (ok) {
        mg_tls_config_random(tls->conf, tls_random, nullptr);
        // Minimum and maximum are both 1.3.
        mg_tls_config_versions(tls->conf, MG_TLS_VERSION_1_3, MG_TLS_VERSION_1_3);
        mg_tls_config_alpn(tls->conf, mqtt_alpn_list);
        ok = tls_load_ca(tls->ca, ca_text, ca_len) == 0;
    }
    if (ok) {
        mg_tls_config_ca_chain(tls->conf, tls->ca);
    }
    if (ok) {
        mg_tls_config_verify_required(tls->conf, true);
        // On the co-processor path, the key is not parsed: only the signer is attached to it.
        ok = custom_certs
                 ? load_identity_from_files(tls)
                 : tls_load_cert_from_917(tls->cert) &&
                       mg_tls_key_setup_sign_message(tls->pk, &tls_pk_wrap_917, nullptr) == 0;
    }
    // The own certificate is configured only when the chain holds at least one certificate.
    if (ok && mg_tls_certs_count(tls->cert) > 0) {
        r = mg_tls_config_own_cert(tls->conf, tls->cert, tls->pk);
        if (r != 0) {
            mg_error(c, "Config own cert -%04X", code_of(r));
            ok = false;
        }
    }
    if (ok) {
        r = mg_tls_session_setup(tls->ssl, tls->conf);
        if (r != 0) {
            mg_error(c, "Setup error -%04X", code_of(r));
            ok = false;
        }
    }
    // The host name for SNI and the check of the server's certificate, once the session exists.
    if (ok && host != nullptr && host[0] != '\0') {
        // The host name is given to the session, so it must come after mg_tls_session_setup.
        r = mg_tls_session_hostname(tls->ssl, host);
        if (r != 0) {
            mg_error(c, "Setup error -%04X", code_of(r));
            ok = false;
        }
    }
    if (!ok) {
        // This is the only exit for failures, and it frees the record.
        mg_tls_free(c);
        return false;
    }
    // The flags are set only on success and mark the handshake as still pending.
    c->is_tls = 1;
    c->is_tls_hs = 1;
    mg_tls_session_bio(tls->ssl, c, mg_tls_net_send, mg_tls_net_recv);
    return true;
}

void mqtt_tls_free_ca(struct mg_connection* c) {
    auto* tls = static_cast<struct mg_tls*>(c->tls);
    if (tls == nullptr) return;
    mg_tls_certs_free(tls->ca);
    // Cleared so the record no longer points at the freed chain.
    tls->ca = nullptr;
}
