// The SNTP client over the IP stack's sockets on its loopback interface, against a responder of
// the test that answers each request as the case says: a good answer, each kind of bad one,
// silence, and an answer from another port. Also the answer checks and timestamp conversions.
#include <gtest/gtest.h>
#include <lwip/sockets.h>
#include <mongoose.h>
#include <string.h>

#include <string>

#include <network.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>
#include <vesk_hal_random.h>

#include "network_test_support.h"

using network_test::Worker;

namespace {

// The client's URL spells out 1230 separately, so the two must match.
constexpr uint16_t kPort = 1230;
// Used only to send the OtherPort answer from a source port the client did not ask.
constexpr uint16_t kOtherPort = 1231;
// The responder's clock: 2026-06-01 12:00:00.250 UTC.
constexpr int64_t kServerMs = 1780315200250LL;
// How long the responder holds a request before answering, and the client waits for silence.
constexpr uint32_t kServerHoldMs = 40;
// The client waits this long for a close before giving up on a case. The silent cases must last at
// least this long.
constexpr int kSilenceWaitMs = 35000;

enum class Answer {
    Good,
    KissRate,
    ModeThreeEcho,
    WrongOriginate,
    LeapThree,
    Short,
    Stratum16,
    VersionTwo,
    ZeroTransmit,
    Silence,
    OtherPort,
};

struct Case {
    Answer answer;
    const char* error;  // the expected MG_EV_ERROR text, or none
    bool time_event;
};

// The client plays these cases in this order, and the responder picks its answer by the index in
// current.
const Case kCases[] = {
    {Answer::Good, nullptr, true},
    {Answer::KissRate, "kiss-o'-death RATE", false},
    {Answer::ModeThreeEcho, "not a server answer", false},
    {Answer::WrongOriginate, "bogus originate", false},
    {Answer::LeapThree, "server clock not synchronised", false},
    {Answer::Short, "short answer", false},
    {Answer::Stratum16, "bad stratum", false},
    {Answer::VersionTwo, "unsupported version", false},
    {Answer::ZeroTransmit, "zero transmit timestamp", false},
    {Answer::Silence, nullptr, false},
    {Answer::OtherPort, nullptr, false},
};
constexpr int kCaseCount = sizeof kCases / sizeof kCases[0];

struct Outcome {
    int time_events;
    int64_t time_ms;
    uint64_t round_trip_ms;
    char error[64];
    bool closed;
};

// current is written by the client before each connect and read by the responder when it answers.
struct SntpRun {
    volatile bool listening;
    volatile int current;  // the case the responder plays
    volatile bool done;
    Outcome outcomes[kCaseCount];
    int requests_seen;
} g_run;

// Writes big-endian: 0x0102030405060708 becomes the bytes 1 to 8 in that order.
void put_u64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

int udp_socket_at(uint16_t port) {
    const int fd = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = AF_INET;
    a.sin_port = lwip_htons(port);
    a.sin_addr.s_addr = lwip_htonl(0x7F000001u);
    lwip_bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Builds the answer to `request` for the case; its length, 0 for none.
size_t build_answer(Answer kind, const uint8_t* request, uint8_t* out) {
    memset(out, 0, MG_SNTP_PACKET_SIZE);
    out[0] = (0 << 6) | (4 << 3) | 4;
    out[1] = 1;
    memcpy(out + 12, "LOCL", 4);
    memcpy(out + 24, request + 40, 8);  // originate = the request's transmit
    put_u64(out + 32, mg_sntp_from_unix_ms(kServerMs));
    put_u64(out + 40, mg_sntp_from_unix_ms(kServerMs + 1));
    switch (kind) {
        case Answer::Good:
        case Answer::OtherPort:
            break;
        case Answer::KissRate:
            out[1] = 0;
            memcpy(out + 12, "RATE", 4);
            break;
        case Answer::ModeThreeEcho:
            memcpy(out, request, MG_SNTP_PACKET_SIZE);
            break;
        case Answer::WrongOriginate:
            // Flips the last originate byte, so originate no longer equals the request's transmit.
            out[31] ^= 1;
            break;
        case Answer::LeapThree:
            // Sets both leap bits, giving 0xE4.
            out[0] |= 3 << 6;
            break;
        case Answer::Short:
            // The request's transmit field ends at byte 47, so a 47-byte answer is shorter than a
            // full packet.
            return 47;
        case Answer::Stratum16:
            out[1] = 16;
            break;
        case Answer::VersionTwo:
            // Version 2 with mode 4 and leap 0.
            out[0] = (2 << 3) | 4;
            break;
        case Answer::ZeroTransmit:
            memset(out + 40, 0, 8);
            break;
        case Answer::Silence:
            return 0;
    }
    return MG_SNTP_PACKET_SIZE;
}

void responder(void*) {
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    const int fd = udp_socket_at(kPort);
    const int other = udp_socket_at(kOtherPort);
    g_run.listening = true;
    // Datagrams that are not a full packet are skipped. That includes the client's last one-byte
    // datagram, whose only job is to wake recvfrom so done is seen.
    while (!g_run.done) {
        uint8_t request[128];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = lwip_recvfrom(fd, request, sizeof request, 0,
                                        reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n != MG_SNTP_PACKET_SIZE) continue;
        // Every full-size request counts, silent ones too. The test expects exactly one per case.
        ++g_run.requests_seen;
        vesk_delay_ms(kServerHoldMs);
        uint8_t answer[MG_SNTP_PACKET_SIZE];
        // current is read at answer time. The client moves to the next case only after this
        // connection has closed or timed out.
        const Answer kind = kCases[g_run.current].answer;
        const size_t len = build_answer(kind, request, answer);
        if (len == 0) continue;
        lwip_sendto(kind == Answer::OtherPort ? other : fd, answer, len, 0,
                    reinterpret_cast<sockaddr*>(&from), from_len);
    }
    lwip_close(fd);
    lwip_close(other);
    network_deinit_current_thread();
}

void client_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* o = static_cast<Outcome*>(c->fn_data);
    if (ev == MG_EV_SNTP_TIME) {
        ++o->time_events;
        o->time_ms = *static_cast<int64_t*>(ev_data);
        // Marking the connection as closing leads to MG_EV_CLOSE, which ends the client's poll
        // loop for this case.
        c->is_closing = 1;
    } else if (ev == MG_EV_ERROR) {
        // Copies at most 63 bytes into the zeroed field, so the text stays terminated.
        strncpy(o->error, static_cast<const char*>(ev_data), sizeof o->error - 1);
    } else if (ev == MG_EV_CLOSE) {
        o->closed = true;
    }
}

void client(void*) {
    while (!g_run.listening) vesk_delay_ms(1);
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    for (int i = 0; i < kCaseCount; ++i) {
        g_run.current = i;
        Outcome& o = g_run.outcomes[i];
        struct mg_mgr mgr;
        mg_mgr_init(&mgr);
        const uint64_t start = mg_millis();
        struct mg_connection* c = mg_sntp_connect(&mgr, "udp://127.0.0.1:1230", client_handler, &o);
        // The loop ends on close, or after 35 s when no valid answer comes.
        while (c != nullptr && !o.closed && mg_millis() - start < kSilenceWaitMs)
            mg_mgr_poll(&mgr, 1000);
        // This time, which includes the responder's 40 ms hold, bounds the time the test accepts.
        o.round_trip_ms = mg_millis() - start;
        mg_mgr_free(&mgr);
    }
    // The responder's last datagram: one byte that ends its loop.
    g_run.done = true;
    const int fd = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = AF_INET;
    a.sin_port = lwip_htons(kPort);
    a.sin_addr.s_addr = lwip_htonl(0x7F000001u);
    lwip_sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    lwip_close(fd);
    network_deinit_current_thread();
}

TEST(MongooseSntp, AnswersOnTheStacksLoopback) {
    RUN_IN_OWN_PROCESS({
        static SntpRun result;
        vesk_test::run_firmware(
            [] {
                vesk_hal_random_init();
                g_run = SntpRun{};
                Worker server, device;
                server.start("Responder", responder, nullptr);
                device.start("SntpClient", client, nullptr);
                network_on_system_start();
                // The client is joined first, because the responder exits only after the client's
                // last datagram.
                device.join();
                server.join();
                result = g_run;
            },
            network_test::board());
        EXPECT_EQ(result.requests_seen, kCaseCount);
        for (int i = 0; i < kCaseCount; ++i) {
            SCOPED_TRACE(i);
            const Case& k = kCases[i];
            const Outcome& o = result.outcomes[i];
            EXPECT_EQ(o.time_events, k.time_event ? 1 : 0);
            EXPECT_STREQ(o.error, k.error != nullptr ? k.error : "");
            if (k.time_event) {
                // The server's transmit time plus at most the round trip.
                EXPECT_GE(o.time_ms, kServerMs + 1);
                EXPECT_LE(o.time_ms, kServerMs + 1 + static_cast<int64_t>(o.round_trip_ms));
            }
            // Silence and the other port's answer leave the connection open until its owner
            // gives up.
            const bool silent = k.answer == Answer::Silence || k.answer == Answer::OtherPort;
            if (silent) {
                EXPECT_GE(o.round_trip_ms, static_cast<uint64_t>(kSilenceWaitMs));
            }
        }
    });
}

// NTP seconds equal Unix seconds plus 2208988800. For example, -1500 ms floors to -2 s, giving
// 2208988798.
TEST(MongooseSntp, TimestampsAcrossTheEras) {
    const struct {
        int64_t unix_ms;
        uint64_t ntp_seconds;
    } cases[] = {
        {0, 2208988800u},
        {-1500, 2208988798u},  // 1969-12-31 23:59:58.500 UTC
        {1780315200250LL, 1780315200u + 2208988800u},
        {2085978496000LL, 0},  // 2036-02-07 06:28:16 UTC, the start of the next era
        {2085978497500LL, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unix_ms);
        const uint64_t ntp = mg_sntp_from_unix_ms(c.unix_ms);
        // The top 32 bits hold whole seconds.
        EXPECT_EQ(ntp >> 32, c.ntp_seconds);
        EXPECT_EQ(mg_sntp_to_unix_ms(ntp), c.unix_ms);
    }
}

TEST(MongooseSntp, RequestIsAVersionFourClientPacket) {
    uint8_t request[MG_SNTP_PACKET_SIZE];
    mg_sntp_request(request, 0x0102030405060708ull);
    // 0x23 is leap 0, version 4 and mode 3, the client mode.
    EXPECT_EQ(request[0], 0x23);
    const uint8_t transmit[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(memcmp(request + 40, transmit, 8), 0);
    struct mg_sntp_answer answer;
    char reason[48];
    // The request itself is no answer.
    EXPECT_STREQ(mg_sntp_parse(request, sizeof request, 0x0102030405060708ull, &answer, reason,
                               sizeof reason),
                 "not a server answer");
}

}  // namespace
