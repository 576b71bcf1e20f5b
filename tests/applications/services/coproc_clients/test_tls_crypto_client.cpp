// The TLS signing client against the co-processor's model: a 32-byte message leaves as a
// 44-byte payload and its signature verifies with openssl against the model's slot 1
// certificate; certificate requests are 12-byte payloads, an empty slot is "917 returned error";
// an answer 2 s late fails its request and is not taken by the next ones. Then the model's
// information list reaches the device's list.
//
// Each test boots the board once, so each runs in a process of its own (CTest runs them so).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <coproc_services.h>
#include <sim_state.h>
#include <sl_info.h>
#include <tls_crypto_client.h>
#include <vesk/core/memmgr.h>

#include "host_test_support.h"
#include "intercom_test_support.h"

using namespace intercom_test;

namespace {

// The model's frames counted on the way to its services.
void watch_and_serve(uint8_t channel, const uint8_t* data, size_t size, void*) {
    Received::on_frame(channel, data, size, &g_received);
    coproc_services_receive(channel, data, size, nullptr);
}

// The model keeps its key material in the state directory, copied there at its first start.
vesk_test::HostTempDir g_state("coproc_state");

void model_with_services() {
    sim_state_set_dir(g_state.path());
    std::string error;
    ASSERT_TRUE(coproc_services_start(&error)) << error;
    coproc_link_set_receiver(watch_and_serve, nullptr);
}

// The board's run with the model's services, stopped on the test's thread at its end. The board
// queue's thread lives on until the process ends, and an answer may still be made there after
// the run (the late one): stopping drops it or waits for it, so that its use of OpenSSL and of
// the link comes before the process's end frees them.
template <typename F>
void run_with_services(F&& body, Clock clock = Clock::Manual) {
    run_intercom(std::forward<F>(body), model_with_services, clock);
    coproc_services_stop();
}

struct Blob {
    uint8_t bytes[1024];
    size_t size = 0;
    bool ok = false;
};

void keep_cert(TlsCryptoClient* client, uint8_t slot, Blob* out) {
    uint8_t* cert = tls_crypto_client_get_cert(client, slot, &out->size);
    out->ok = cert != nullptr && out->size <= sizeof out->bytes;
    if (out->ok) memcpy(out->bytes, cert, out->size);
    memmgr_free(cert);
}

void keep_signature(TlsCryptoClient* client, const uint8_t* message, size_t size, Blob* out) {
    out->ok =
        tls_crypto_client_sign(client, 1, message, size, out->bytes, sizeof out->bytes, &out->size);
}

void write_file(const std::string& path, const void* data, size_t size) {
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), size);
}

// openssl's verdict on `signature` of `message` under the slot 1 certificate's key.
vesk_test::CommandResult verify(const Blob& cert, const uint8_t* message, size_t size,
                                const Blob& signature) {
    vesk_test::HostTempDir dir;
    write_file(dir.file("cert.der"), cert.bytes, cert.size);
    write_file(dir.file("msg.bin"), message, size);
    write_file(dir.file("sig.der"), signature.bytes, signature.size);
    const std::string q = vesk_test::shell_quote(dir.path());
    return vesk_test::run_command("cd " + q +
                                  " && openssl x509 -inform DER -in cert.der -pubkey -noout "
                                  "> pub.pem && openssl dgst -sha256 -verify pub.pem "
                                  "-signature sig.der msg.bin");
}

const uint8_t kMessage[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                              17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kLongMessage[130] = {0x20, 0x20, 0x20, 0x20, 'T', 'L', 'S', ' ', '1', '.', '3'};

}  // namespace

TEST(TlsCryptoClient, SignsAndHandsOutCertificatesOfTheModelsSlots) {
    static Blob signature, long_signature, cert1, cert0, cert2;
    run_with_services([](Intercom*) {
        TlsCryptoClient* client = tls_crypto_client_alloc();
        keep_signature(client, kMessage, sizeof kMessage, &signature);
        keep_signature(client, kLongMessage, sizeof kLongMessage, &long_signature);
        keep_cert(client, 1, &cert1);
        keep_cert(client, 0, &cert0);
        keep_cert(client, 2, &cert2);
    });
    std::vector<std::pair<int, int>> frames;
    for (size_t i = 0; i < g_received.count; ++i)
        if (g_received.channel[i] == IntercomChannelIdTlsCrypto)
            frames.emplace_back(g_received.channel[i], g_received.size[i]);
    EXPECT_EQ(frames,
              (std::vector<std::pair<int, int>>{{7, 44}, {7, 142}, {7, 12}, {7, 12}, {7, 12}}));
    ASSERT_TRUE(signature.ok);
    ASSERT_TRUE(long_signature.ok);
    ASSERT_TRUE(cert1.ok);
    EXPECT_TRUE(cert0.ok);
    EXPECT_FALSE(cert2.ok);
    EXPECT_EQ(log_lines_with("917 returned error").size(), 1u);
    EXPECT_FALSE(log_lines_with("TlsCryptoSignResponse len:").empty());
    EXPECT_FALSE(log_lines_with("TlsCryptoCertResponse len:").empty());
    const vesk_test::CommandResult short_check =
        verify(cert1, kMessage, sizeof kMessage, signature);
    EXPECT_EQ(short_check.status, 0) << short_check.output;
    EXPECT_NE(short_check.output.find("Verified OK"), std::string::npos) << short_check.output;
    const vesk_test::CommandResult long_check =
        verify(cert1, kLongMessage, sizeof kLongMessage, long_signature);
    EXPECT_EQ(long_check.status, 0) << long_check.output;
    // The signature is of this message and no other.
    EXPECT_NE(verify(cert1, kLongMessage, sizeof kLongMessage, signature).status, 0);
    // Slot 0 is the CA that issued slot 1's certificate, and the key is kept in the state folder.
    write_file(g_state.file("ca.der"), cert0.bytes, cert0.size);
    write_file(g_state.file("device.der"), cert1.bytes, cert1.size);
    const std::string q = vesk_test::shell_quote(g_state.path());
    const vesk_test::CommandResult chain = vesk_test::run_command(
        "cd " + q +
        " && openssl x509 -inform DER -in ca.der -out ca.pem && openssl x509 -inform "
        "DER -in device.der -out device.pem && openssl verify -CAfile ca.pem device.pem");
    EXPECT_EQ(chain.status, 0) << chain.output;
    EXPECT_EQ(vesk_test::run_command("test -s " + q + "/coproc_slot1_key.pem").status, 0);
}

// The model answers 2 s late: the request fails at 200 ms; the next one, answered at once, gets
// its own signature although the late one comes meanwhile; so does one after it. On the virtual
// clock, where the model's delay and the client's time-out are one time base (on the manual one
// the model's delay is the host's time, and the ticks run as fast as the host moves them); the
// late answer is made at 2 s and the last request sent at 3 s, which leaves the model a second
// of the host's time, however slow the host, to make it and send it, and costs nothing: the
// clock jumps over the waits.
TEST(TlsCryptoClient, LateAnswerFailsAndIsNotTakenByTheNextRequests) {
    static Blob late, next, after, cert1;
    static uint32_t late_waited = 0;
    static const uint8_t kNext[3] = {'n', 'e', 'x'};
    static const uint8_t kAfter[5] = {'a', 'f', 't', 'e', 'r'};
    run_with_services(
        [](Intercom*) {
            TlsCryptoClient* client = tls_crypto_client_alloc();
            keep_cert(client, 1, &cert1);
            // The model's first signature readies its key and OpenSSL, which takes a loaded host
            // long enough to miss a time-out: made here, until one comes in time, it is not taken
            // from the requests' below; an answer to one that gave up comes in the wait after.
            for (int i = 0; i < 10 && !next.ok; ++i)
                keep_signature(client, kNext, sizeof kNext, &next);
            vesk_delay_ms(3000);
            on_model([] { coproc_services_set_answer_delay(2000); });
            const uint32_t start = vesk_get_tick();
            keep_signature(client, kMessage, sizeof kMessage, &late);
            late_waited = vesk_get_tick() - start;
            on_model([] { coproc_services_set_answer_delay(0); });
            keep_signature(client, kNext, sizeof kNext, &next);
            vesk_delay_ms(3000 - (vesk_get_tick() - start));
            keep_signature(client, kAfter, sizeof kAfter, &after);
        },
        Clock::Virtual);
    ASSERT_TRUE(cert1.ok);
    EXPECT_FALSE(late.ok);
    EXPECT_GE(late_waited, 200u);
    EXPECT_LE(late_waited, 210u);
    ASSERT_TRUE(next.ok);
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(verify(cert1, kNext, sizeof kNext, next).status, 0);
    EXPECT_EQ(verify(cert1, kAfter, sizeof kAfter, after).status, 0);
}

// The model's list reaches the device once the channel is open: the firmware version first.
TEST(SlInfoFromTheModel, ListArrivesWithTheFirmwareVersion) {
    static SlInfoStatus status = SlInfoStatusNotReady;
    static char version[64];
    run_with_services([](Intercom*) {
        sl_info_on_system_start();
        SlInfo* info = static_cast<SlInfo*>(vesk_record_open(RECORD_SL_INFO));
        const char* value = nullptr;
        wait_until(
            [&] {
                status = sl_info_get_value(info, "sl_nwp_firmware", &value);
                return status != SlInfoStatusNotReady;
            },
            1000);
        if (status == SlInfoStatusOk) snprintf(version, sizeof version, "%s", value);
    });
    EXPECT_EQ(status, SlInfoStatusOk);
    EXPECT_STREQ(version, kCoprocFirmwareVersion);
    EXPECT_EQ(log_lines_with("Data ready").size(), 1u);
}
