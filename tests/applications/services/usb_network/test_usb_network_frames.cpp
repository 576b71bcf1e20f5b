// Frames through the NCM function and the IP stack on the simulated board: a full 1514-byte
// frame (an ICMP echo of a 1500-byte datagram) makes the round trip; output while unplugged or
// suspended is refused with "in use"; detach and attach bring the network back; malformed blocks
// from the host are dropped and counted and the network goes on; a burst of frames sent while a
// block is on the bus reaches the computer whole and in order, several to a block; a flood of
// echo requests from the computer is answered whole.
#include <gtest/gtest.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>
#include <string.h>

#include <mutex>
#include <optional>
#include <vector>

#include <tusb.h>

#include "usb_board_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kHostIp[4] = {10, 0, 4, 21};
constexpr uint8_t kDeviceIp[4] = {10, 0, 4, 20};
constexpr size_t kFullFrame = 1514;

// The computer's side of the network: answers the device's ARP requests for its address and
// keeps the echo replies.
struct Computer {
    std::mutex mutex;
    std::vector<Bytes> replies;
    uint8_t mac[6];
    uint8_t device_mac[6];
} g_computer;

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t checksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>((p[i] << 8) | p[i + 1]);
    if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

Bytes echo_request(size_t frame_size, uint16_t sequence) {
    Bytes f(frame_size, 0);
    memcpy(&f[0], g_computer.device_mac, 6);
    memcpy(&f[6], g_computer.mac, 6);
    put16(&f[12], 0x0800);
    uint8_t* ip = &f[14];
    ip[0] = 0x45;
    put16(ip + 2, static_cast<uint16_t>(frame_size - 14));
    ip[8] = 64;
    ip[9] = 1;  // ICMP
    memcpy(ip + 12, kHostIp, 4);
    memcpy(ip + 16, kDeviceIp, 4);
    put16(ip + 10, checksum(ip, 20));
    uint8_t* icmp = ip + 20;
    icmp[0] = 8;  // echo request
    put16(icmp + 4, 0x5553);
    put16(icmp + 6, sequence);
    for (size_t i = 8; i < frame_size - 34; ++i) icmp[i] = static_cast<uint8_t>(i * 7 + sequence);
    put16(icmp + 2, checksum(icmp, frame_size - 34));
    return f;
}

bool computer_receive(void*, const uint8_t* frame, size_t size) {
    if (size >= 42 && frame[12] == 0x08 && frame[13] == 0x06 && frame[21] == 1 &&
        memcmp(frame + 38, kHostIp, 4) == 0) {
        Bytes reply(42, 0);
        memcpy(&reply[0], frame + 6, 6);
        memcpy(&reply[6], g_computer.mac, 6);
        put16(&reply[12], 0x0806);
        put16(&reply[14], 1);
        put16(&reply[16], 0x0800);
        reply[18] = 6;
        reply[19] = 4;
        put16(&reply[20], 2);
        memcpy(&reply[22], g_computer.mac, 6);
        memcpy(&reply[28], kHostIp, 4);
        memcpy(&reply[32], frame + 22, 6);
        memcpy(&reply[38], frame + 28, 4);
        usb_host_model_send_frame(reply.data(), reply.size());
        return true;
    }
    std::lock_guard lk(g_computer.mutex);
    g_computer.replies.emplace_back(frame, frame + size);
    return true;
}

Bytes g_to_send;  // filled and emptied in the firmware's context
void send_pending_frame() {
    usb_host_model_send_frame(g_to_send.data(), g_to_send.size());
}
void send_pending_block() {
    usb_host_model_send_block(g_to_send.data(), g_to_send.size());
}

size_t replies() {
    std::lock_guard lk(g_computer.mutex);
    return g_computer.replies.size();
}

// Whether `f` is an echo reply to the request of `sequence` (the device's other frames, its
// announcements among them, may come in between).
bool is_echo_reply(const Bytes& f, uint16_t sequence) {
    return f.size() >= 42 && f[12] == 0x08 && f[13] == 0x00 && f[14 + 9] == 1 && f[34] == 0 &&
           f[38] == 0x55 && f[39] == 0x53 && f[40] == static_cast<uint8_t>(sequence >> 8) &&
           f[41] == static_cast<uint8_t>(sequence);
}

// The first echo reply to `sequence` from the `from`th frame on, or none.
std::optional<Bytes> echo_reply(size_t from, uint16_t sequence) {
    std::lock_guard lk(g_computer.mutex);
    for (size_t i = from; i < g_computer.replies.size(); ++i)
        if (is_echo_reply(g_computer.replies[i], sequence)) return g_computer.replies[i];
    return std::nullopt;
}

// Sends an echo request of a full frame and waits for its reply; the reply's frame size when it
// comes to the computer's address with the request's data, 1 when it does not, 0 when none came. As
// a computer's ping does, the request goes again after a second without a reply.
size_t ping(uint16_t sequence) {
    constexpr uint32_t kAttempts = 5, kReplyWaitMs = 1000;
    const size_t before = replies();
    g_to_send = echo_request(kFullFrame, sequence);
    std::optional<Bytes> reply;
    for (uint32_t attempt = 0; attempt < kAttempts && !reply; ++attempt) {
        usb_board::in_model(send_pending_frame);
        for (uint32_t ms = 0; ms < kReplyWaitMs && !(reply = echo_reply(before, sequence)); ++ms)
            vesk_delay_ms(1);
    }
    if (!reply) return 0;
    const bool same = reply->size() == kFullFrame &&
                      memcmp(reply->data(), g_computer.mac, 6) == 0 &&
                      memcmp(reply->data() + 42, &g_to_send[42], kFullFrame - 42) == 0;
    return same ? reply->size() : 1;
}

// The interface's link output for a small frame, as the stack calls it.
err_t output_now() {
    LOCK_TCPIP_CORE();
    struct netif* netif = usb_network_netif();
    struct pbuf* p = pbuf_alloc(PBUF_RAW, 60 + ETH_PAD_SIZE, PBUF_RAM);
    memset(p->payload, 0xff, p->len);
    const err_t e = netif->linkoutput(netif, p);
    pbuf_free(p);
    UNLOCK_TCPIP_CORE();
    return e;
}

struct Result {
    size_t first_ping;
    err_t unplugged_output;
    size_t ping_after_attach;
    err_t suspended_output;
    size_t ping_after_resume;
    uint32_t ntb_errors;
    uint32_t ntbs;
    size_t ping_after_bad_blocks;
    uint16_t mtu;
} g_result;

// Blocks that break the format's rules, each dropped as a whole.
std::vector<Bytes> malformed_blocks() {
    const Bytes good = [] {
        Bytes b(28 + 60, 0);
        memcpy(&b[0], "NCMH", 4);
        b[4] = 12;
        b[8] = static_cast<uint8_t>(b.size());
        b[10] = 12;
        memcpy(&b[12], "NCM0", 4);
        b[16] = 16;
        b[20] = 28;
        b[22] = 60;
        return b;
    }();
    auto with = [&good](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    return {
        with(0, 'X'),                            // block signature
        with(12, 'X'),                           // table signature
        with(8, 200),                            // block length past the transfer
        with(10, 100),                           // table past the block
        with(16, 8),                             // table shorter than 16 bytes
        with(22, 61),                            // datagram past the block
        with(20, 0xF0),                          // datagram index past the block
        Bytes(good.begin(), good.begin() + 10),  // shorter than a header
    };
}

// In the firmware: the USB service on `card`, the cable in, the network enumerated and its
// interface added; false when the computer did not get that far.
bool bring_up(storage_test::Card* card) {
    // The board's USB MAC is read once the version records are (before the scheduler).
    memcpy(g_computer.mac, vesk_hal_version_get_usb_mac(), 6);
    memcpy(g_computer.device_mac, g_computer.mac, 6);
    g_computer.device_mac[5] ^= 1;
    usb_board::start_usb_service(card);
    usb_board::in_model(usb_host_model_attach);
    if (!usb_board::wait_for([] { return usb_board::host_running(1); })) return false;
    return usb_board::wait_for([] { return usb_network_netif() != nullptr; });
}

void run_frames() {
    g_result = Result{};
    g_computer.replies.clear();
    usb_host_model_set_network(computer_receive, nullptr);
    vesk_test::run_firmware(
        [] {
            storage_test::Card card;
            if (!bring_up(&card)) return;
            g_result.mtu = usb_network_netif()->mtu;
            g_result.first_ping = ping(1);

            usb_board::in_model(usb_host_model_detach);
            usb_board::wait_for([] { return !tud_mounted(); });
            g_result.unplugged_output = output_now();
            usb_board::in_model(usb_host_model_attach);
            usb_board::wait_for([] { return usb_board::host_running(2); });
            g_result.ping_after_attach = ping(2);

            usb_board::in_model(usb_host_model_suspend);
            usb_board::wait_for([] { return tud_suspended(); });
            g_result.suspended_output = output_now();
            usb_board::in_model(usb_host_model_resume);
            usb_board::wait_for([] { return !tud_suspended(); });
            g_result.ping_after_resume = ping(3);

            const uint32_t ntbs_before = tud_network_counters().rx_ntbs;
            const std::vector<Bytes> bad = malformed_blocks();
            for (const Bytes& b : bad) {
                g_to_send = b;
                usb_board::in_model(send_pending_block);
            }
            usb_board::wait_for(
                [&] { return tud_network_counters().rx_ntbs - ntbs_before >= bad.size(); });
            g_result.ntbs = tud_network_counters().rx_ntbs - ntbs_before;
            g_result.ntb_errors = tud_network_counters().rx_ntb_errors;
            g_result.ping_after_bad_blocks = ping(4);
            Bytes().swap(g_to_send);  // the firmware's heap ends with the run
        },
        usb_board::config());
    usb_host_model_set_network(nullptr, nullptr);
    EXPECT_EQ(g_result.mtu, 1500);
    EXPECT_EQ(g_result.first_ping, kFullFrame);
    EXPECT_EQ(g_result.unplugged_output, -8);
    EXPECT_EQ(g_result.ping_after_attach, kFullFrame);
    EXPECT_EQ(g_result.suspended_output, -8);
    EXPECT_EQ(g_result.ping_after_resume, kFullFrame);
    EXPECT_EQ(g_result.ntbs, malformed_blocks().size());
    EXPECT_EQ(g_result.ntb_errors, malformed_blocks().size());
    EXPECT_EQ(g_result.ping_after_bad_blocks, kFullFrame);
}

TEST(UsbNetworkFrames, RoundTripUnplugSuspendAttachAndMalformedBlocks) {
    RUN_IN_OWN_PROCESS(run_frames());
}

// A burst as the stack sends a large datagram's fragments: frames one after another while the
// first block is still on the bus, full ones and small ones mixed.
constexpr size_t kBurstFrames = 14;
constexpr uint16_t kBurstType = 0x88B5;  // the local experimental EtherType

size_t burst_frame_size(size_t i) {
    return i % 3 == 2 ? 60 + i : kFullFrame;
}

struct BurstResult {
    err_t outputs[kBurstFrames];
    std::vector<Bytes> received;  // the burst's frames as the computer got them
    uint32_t datagrams;
    uint32_t blocks;
} g_burst;

void send_burst() {
    LOCK_TCPIP_CORE();
    struct netif* netif = usb_network_netif();
    for (size_t i = 0; i < kBurstFrames; ++i) {
        const size_t size = burst_frame_size(i);
        struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size + ETH_PAD_SIZE), PBUF_RAM);
        auto* f = static_cast<uint8_t*>(p->payload) + ETH_PAD_SIZE;
        memcpy(f, g_computer.mac, 6);
        memcpy(f + 6, g_computer.device_mac, 6);
        put16(f + 12, kBurstType);
        for (size_t j = 14; j < size; ++j) f[j] = static_cast<uint8_t>(i * 31 + j);
        g_burst.outputs[i] = netif->linkoutput(netif, p);
        pbuf_free(p);
    }
    UNLOCK_TCPIP_CORE();
}

std::vector<Bytes> burst_received() {
    std::lock_guard lk(g_computer.mutex);
    std::vector<Bytes> burst;
    for (const Bytes& f : g_computer.replies) {
        if (f.size() >= 14 && f[12] == 0x88 && f[13] == 0xB5) burst.push_back(f);
    }
    return burst;
}

void run_burst() {
    g_burst = BurstResult{};
    g_computer.replies.clear();
    usb_host_model_set_network(computer_receive, nullptr);
    vesk_test::run_firmware(
        [] {
            storage_test::Card card;
            if (!bring_up(&card)) return;
            const tud_network_counters_t before = tud_network_counters();
            send_burst();
            usb_board::wait_for([] { return burst_received().size() >= kBurstFrames; });
            g_burst.received = burst_received();
            g_burst.datagrams = tud_network_counters().tx_datagrams - before.tx_datagrams;
            g_burst.blocks = tud_network_counters().tx_ntbs - before.tx_ntbs;
        },
        usb_board::config());
    usb_host_model_set_network(nullptr, nullptr);
    for (size_t i = 0; i < kBurstFrames; ++i) EXPECT_EQ(g_burst.outputs[i], ERR_OK) << i;
    ASSERT_EQ(g_burst.received.size(), kBurstFrames);
    for (size_t i = 0; i < kBurstFrames; ++i) {
        const Bytes& f = g_burst.received[i];
        ASSERT_EQ(f.size(), burst_frame_size(i)) << i;
        bool same = true;
        for (size_t j = 14; j < f.size() && same; ++j) same = f[j] == uint8_t(i * 31 + j);
        EXPECT_TRUE(same) << "frame " << i << " changed";
    }
    EXPECT_GE(g_burst.datagrams, kBurstFrames);
    // Several datagrams share a block: fewer blocks than frames.
    EXPECT_LT(g_burst.blocks, kBurstFrames);
}

TEST(UsbNetworkFrames, BurstWhileABlockIsOnTheBusIsCarriedWholeInOrder) {
    RUN_IN_OWN_PROCESS(run_burst());
}

// A flood from the computer: many echo requests queued at once, faster than the stack's thread
// takes them in (more than its mailbox holds). Every one is answered: none is lost on the way in.
constexpr uint16_t kFloodRequests = 300;
constexpr uint16_t kFloodFirst = 1000;
constexpr size_t kFloodFrame = 98;
constexpr uint32_t kFloodHoldMs = 100;

void send_flood() {
    for (uint16_t i = 0; i < kFloodRequests; ++i) {
        const Bytes f = echo_request(kFloodFrame, static_cast<uint16_t>(kFloodFirst + i));
        usb_host_model_send_frame(f.data(), f.size());
    }
}

size_t flood_answered() {
    std::lock_guard lk(g_computer.mutex);
    std::vector<bool> seen(kFloodRequests);
    size_t n = 0;
    for (const Bytes& f : g_computer.replies) {
        if (f.size() < 42 || f[12] != 0x08 || f[13] != 0x00 || f[34] != 0) continue;
        const uint16_t sequence = static_cast<uint16_t>((f[40] << 8) | f[41]);
        if (sequence < kFloodFirst || sequence >= kFloodFirst + kFloodRequests) continue;
        if (!seen[sequence - kFloodFirst]) {
            seen[sequence - kFloodFirst] = true;
            ++n;
        }
    }
    return n;
}

struct FloodResult {
    size_t first_ping;
    size_t answered;
    uint64_t dropped_by_computer;
} g_flood;

void run_flood() {
    g_flood = FloodResult{};
    g_computer.replies.clear();
    usb_host_model_set_network(computer_receive, nullptr);
    vesk_test::run_firmware(
        [] {
            storage_test::Card card;
            if (!bring_up(&card)) return;
            g_flood.first_ping = ping(1);  // the device knows the computer's address now
            const uint64_t dropped = usb_host_model_status().frames_dropped;
            // The stack's thread held off a while (it needs the core lock for every message):
            // the frames pile up at its mailbox, as in a burst it cannot keep up with.
            LOCK_TCPIP_CORE();
            usb_board::in_model(send_flood);
            vesk_delay_ms(kFloodHoldMs);
            UNLOCK_TCPIP_CORE();
            usb_board::wait_for([] { return flood_answered() == kFloodRequests; });
            g_flood.answered = flood_answered();
            g_flood.dropped_by_computer = usb_host_model_status().frames_dropped - dropped;
            Bytes().swap(g_to_send);
        },
        usb_board::config());
    usb_host_model_set_network(nullptr, nullptr);
    EXPECT_EQ(g_flood.first_ping, kFullFrame);
    EXPECT_EQ(g_flood.dropped_by_computer, 0u);
    EXPECT_EQ(g_flood.answered, kFloodRequests);
}

TEST(UsbNetworkFrames, FloodFromTheComputerIsAnsweredWhole) {
    RUN_IN_OWN_PROCESS(run_flood());
}

}  // namespace
