// The TLS signing client; what it does is in tls_crypto_client.h.
#include "tls_crypto_client.h"

#include <string.h>

#include <array>
#include <span>

#include <intercom.h>
#include <intercom_records/intercom_records.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/record.h>

namespace {

constexpr const char* kTag = "TlsCryptoClient";

// A message as it travels: the header and its data, `size` bytes in all.
struct TlsCryptoMessageGeneric {
    std::array<uint8_t, kTlsCryptoMessageMax> bytes;
    uint32_t size;
};

}  // namespace

struct TlsCryptoClient {
    IntercomChannel* intercom_ch;
    TlsCryptoMessageGeneric msg;     // the request, then its answer
    TlsCryptoMessageGeneric answer;  // the receive thread's, on its way to the queue
    VeskMessageQueue* response_queue;
};

namespace {

// Sends the request and waits for its answer in `msg`: an answer of the type `expected` or an
// error answer, for `header`'s key slot. Answers of another type or slot (one that came after
// its request gave up) are logged and passed over; false when no answer came in time (or an
// error answer came, logged).
bool exchange(TlsCryptoClient* client, const TlsCryptoMessageHeader& header,
              std::span<const uint8_t> data, TlsCryptoCmd expected,
              std::span<const uint8_t>* answer) {
    // An answer that came after its request gave up must not answer this one.
    vesk_check(vesk_message_queue_reset(client->response_queue) == VeskStatusOk);
    const size_t size = tls_crypto_message_write(header, data, client->msg.bytes);
    if (intercom_tx(client->intercom_ch, client->msg.bytes.data(), size, VeskWaitForever) != size)
        vesk_crash("Failed to send data");
    const uint32_t start = vesk_get_tick();
    const uint32_t limit = vesk_ms_to_ticks(kTlsCryptoClientTimeoutMs);
    for (;;) {
        const uint32_t waited = vesk_get_tick() - start;
        if (waited >= limit || vesk_message_queue_get(client->response_queue, &client->msg,
                                                      limit - waited) != VeskStatusOk)
            return false;
        TlsCryptoMessageHeader got;
        vesk_check(
            tls_crypto_message_read({client->msg.bytes.data(), client->msg.size}, &got, answer));
        if (got.type == TlsCryptoError) {
            vesk_log_error(kTag, "917 returned error");
            return false;
        }
        if (got.type == expected && got.key_slot == header.key_slot) return true;
        vesk_log_warn(kTag, "Answer of type %lu for key slot %u passed over",
                      static_cast<unsigned long>(got.type), got.key_slot);
    }
}

}  // namespace

void tls_crypto_client_rx_callback(const uint8_t* data, size_t size, void* context) {
    auto* client = static_cast<TlsCryptoClient*>(context);
    vesk_check(client != nullptr);
    TlsCryptoMessageHeader header;
    std::span<const uint8_t> message_data;
    if (data == nullptr || !tls_crypto_message_read({data, size}, &header, &message_data)) {
        vesk_log_warn(kTag, "Malformed answer of %u bytes, dropped", static_cast<unsigned>(size));
        return;
    }
    memcpy(client->answer.bytes.data(), data, size);
    client->answer.size = static_cast<uint32_t>(size);
    if (vesk_message_queue_put(client->response_queue, &client->answer, 0) != VeskStatusOk)
        vesk_log_warn(kTag, "Answer dropped: one is waiting already");
}

TlsCryptoClient* tls_crypto_client_alloc(void) {
    auto* client = static_cast<TlsCryptoClient*>(memmgr_calloc(1, sizeof(TlsCryptoClient)));
    vesk_check(client != nullptr);
    client->response_queue = vesk_message_queue_alloc(1, sizeof(TlsCryptoMessageGeneric));
    auto* intercom = static_cast<Intercom*>(vesk_record_open(RECORD_INTERCOM));
    client->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdTlsCrypto,
                                                tls_crypto_client_rx_callback, client);
    return client;
}

void tls_crypto_client_init(void) {
    vesk_record_create(RECORD_TLS_CRYPTO_CLIENT, tls_crypto_client_alloc());
}

bool tls_crypto_client_sign(TlsCryptoClient* client, uint8_t key_slot, const uint8_t* data,
                            size_t size, uint8_t* signature, size_t signature_size,
                            size_t* signature_length) {
    vesk_check(client != nullptr && data != nullptr && signature != nullptr);
    vesk_check(size <= kTlsCryptoDataMax);
    const TlsCryptoMessageHeader request{TlsCryptoSignRequest, static_cast<uint32_t>(size),
                                         key_slot};
    std::span<const uint8_t> answer;
    if (!exchange(client, request, {data, size}, TlsCryptoSignResponse, &answer)) return false;
    if (answer.size() > signature_size) {
        vesk_log_error(kTag, "Signature of %u bytes, room for %u",
                       static_cast<unsigned>(answer.size()), static_cast<unsigned>(signature_size));
        return false;
    }
    vesk_log_debug(kTag, "TlsCryptoSignResponse len:%u", static_cast<unsigned>(answer.size()));
    memcpy(signature, answer.data(), answer.size());
    if (signature_length) *signature_length = answer.size();
    return true;
}

uint8_t* tls_crypto_client_get_cert(TlsCryptoClient* client, uint8_t key_slot, size_t* length) {
    vesk_check(client != nullptr && length != nullptr);
    const TlsCryptoMessageHeader request{TlsCryptoCertRequest, 0, key_slot};
    std::span<const uint8_t> answer;
    if (!exchange(client, request, {}, TlsCryptoCertResponse, &answer)) return nullptr;
    vesk_log_debug(kTag, "TlsCryptoCertResponse len:%u", static_cast<unsigned>(answer.size()));
    auto* certificate = static_cast<uint8_t*>(memmgr_malloc(answer.size() ? answer.size() : 1));
    vesk_check(certificate != nullptr);
    memcpy(certificate, answer.data(), answer.size());
    *length = answer.size();
    return certificate;
}
