// The USB-C power-delivery port UCPD1 on its model and the DMA model, in real time: init with
// two channels from the allocator (byte-wide, paced by UCPD1's receive and transmit requests,
// CFG1's DMA enables on); a received message arriving by DMA into the module's buffer, with the
// channel's bytes; a transmission as one DMA block, GoodCRC-sized from the interrupt as well; a
// message longer than the 32-byte buffer cut at the buffer (the channel moved 32 bytes, no more)
// and the next message arriving whole, without the rest of the long one.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <vector>

#include <gpdma_model.h>
#include <mcu/gpdma.h>
#include <mcu/ucpd.h>
#include <ucpd_model.h>
#include <vesk/core/kernel.h>
#include <vesk_hal.h>
#include <vesk_hal_clock.h>
#include <vesk_hal_dma.h>
#include <vesk_hal_ucpd.h>

#include "board_test_support.h"
#include "firmware_test_support.h"
#include "host_test_support.h"

using board_test::on_host_thread;

namespace {

// What the callbacks saw, in interrupt context.
struct Seen {
    std::atomic<uint32_t> received{0};
    std::atomic<uint32_t> tx_done{0};
    std::atomic<uint32_t> rx_errors{0};
    uint8_t ordered_set = 0xff;
    uint8_t bytes[4][kVeskHalUcpdMessageMax] = {};
    size_t sizes[4] = {};
    // The far end's side.
    std::atomic<uint32_t> transmitted{0};
    std::vector<uint8_t> sent;
};
Seen* g_seen = nullptr;

void on_received(uint8_t ordered_set, const uint8_t* bytes, size_t size, void*) {
    const uint32_t n = g_seen->received.load();
    if (n < 4) {
        g_seen->ordered_set = ordered_set;
        memcpy(g_seen->bytes[n], bytes, size);
        g_seen->sizes[n] = size;
    }
    g_seen->received = n + 1;
}

void on_rx_error(void*) {
    ++g_seen->rx_errors;
}

void on_tx_done(void*) {
    ++g_seen->tx_done;
}

constexpr VeskHalUcpdCallbacks kCallbacks = {
    .cc_event = nullptr,
    .received = on_received,
    .rx_error = on_rx_error,
    .hard_reset_received = nullptr,
    .tx_done = on_tx_done,
};

void on_transmitted(uint8_t, const uint8_t* bytes, size_t size, void*) {
    g_seen->sent.assign(bytes, bytes + size);
    ++g_seen->transmitted;
}

constexpr UcpdModelPartner kPartner = {on_transmitted, nullptr, nullptr, nullptr};

// What the test reads of the two channels after the run.
struct Channels {
    uint32_t rx = kMcuGpdmaChannelCount, tx = kMcuGpdmaChannelCount;
    GpdmaModelChannel rx_state = {}, tx_state = {};
    uint64_t rx_bytes_after_first = 0;
    uint64_t rx_bytes_after_long = 0;
    UcpdModelState ucpd = {};
};

template <typename Cond>
bool wait_for(Cond cond) {
    for (int i = 0; i < 2000; ++i) {
        if (cond()) return true;
        vesk_delay_ms(1);
    }
    return cond();
}

// The early hardware layer before the scheduler, the clock tree, then `body` with UCPD1 set up
// on two allocated channels, a source's 3.0 A level on CC1 and the receiver on CC1. The channels
// go back to the allocator at the end (the allocator's table outlives the run in this process).
template <typename F>
void run_port(Channels* channels, F&& body) {
    vesk_test::FirmwareConfig config;
    config.clock = VeskPortClockWall;
    config.before_scheduler = [] {
        mcu_host_power_on();
        vesk_hal_init_early();
    };
    vesk_test::run_firmware(
        [&] {
            vesk_hal_clock_init();
            on_host_thread([] { ucpd_model_set_partner(&kPartner); });
            ASSERT_TRUE(vesk_hal_dma_allocate_gpdma_channel(&channels->rx));
            ASSERT_TRUE(vesk_hal_dma_allocate_gpdma_channel(&channels->tx));
            vesk_hal_ucpd_init(&kCallbacks, nullptr, channels->rx, channels->tx);
            on_host_thread([] { ucpd_model_set_cc(3, 0); });
            vesk_hal_ucpd_rx_start(1);
            body();
            channels->rx_state = gpdma_model_channel(channels->rx);
            channels->tx_state = gpdma_model_channel(channels->tx);
            channels->ucpd = ucpd_model_state();
            vesk_hal_ucpd_rx_stop();
            vesk_hal_dma_free_gpdma_channel(channels->rx);
            vesk_hal_dma_free_gpdma_channel(channels->tx);
            on_host_thread([] { ucpd_model_set_partner(nullptr); });
        },
        config);
}

const std::vector<uint8_t> kShort = {0xa1, 0x11, 0x2c, 0x91, 0x01, 0x08};  // caps, one PDO

}  // namespace

// Init leaves both channels set up for the port, and a message arrives by DMA: the bytes in the
// callback, the receive channel's count, the channel armed again for the next 32 bytes.
TEST(Ucpd, ReceivesAMessageByDma) {
    Seen seen;
    g_seen = &seen;
    Channels ch;
    run_port(&ch, [&] {
        on_host_thread([] { ucpd_model_receive(0, kShort.data(), kShort.size(), false); });
        EXPECT_TRUE(wait_for([&] { return seen.received == 1; }));
    });
    ASSERT_EQ(seen.received, 1u);
    EXPECT_EQ(seen.ordered_set, 0);
    EXPECT_EQ(std::vector<uint8_t>(seen.bytes[0], seen.bytes[0] + seen.sizes[0]), kShort);
    EXPECT_TRUE(ch.ucpd.rx_dma);
    EXPECT_TRUE(ch.ucpd.tx_dma);
    EXPECT_EQ(ch.ucpd.interrupts & kMcuUcpdFlagRxne, 0u) << "RXNE is the channel's request";
    EXPECT_EQ(ch.ucpd.interrupts & kMcuUcpdFlagTxis, 0u) << "TXIS is the channel's request";
    const GpdmaModelChannel& rx = ch.rx_state;
    EXPECT_EQ(rx.request, kMcuGpdmaRequestUcpd1Rx);
    EXPECT_EQ(rx.request_mode, McuGpdmaRequestSourcePeripheral);
    EXPECT_EQ(rx.transfer.source_width, 1);
    EXPECT_EQ(rx.transfer.destination_width, 1);
    EXPECT_FALSE(rx.transfer.source_increment);
    EXPECT_TRUE(rx.transfer.destination_increment);
    EXPECT_EQ(rx.bytes, kShort.size());
    EXPECT_TRUE(rx.enabled) << "armed again";
    EXPECT_EQ(rx.block_length, kVeskHalUcpdMessageMax);
    EXPECT_EQ(ch.tx_state.request, kMcuGpdmaRequestUcpd1Tx);
    EXPECT_EQ(ch.tx_state.request_mode, McuGpdmaRequestDestinationPeripheral);
    EXPECT_FALSE(ch.tx_state.transfer.destination_increment);
    EXPECT_EQ(ch.tx_state.bytes, 0u);
}

// A transmission is one DMA block into TXDR: the far end gets the bytes, the callback the end;
// a short one (GoodCRC's two bytes) from the interrupt goes the same way.
TEST(Ucpd, TransmitsByDma) {
    Seen seen;
    g_seen = &seen;
    Channels ch;
    static const uint8_t kRequest[] = {0x82, 0x10, 0x2c, 0xb1, 0x04, 0x13};
    std::vector<uint8_t> first;
    run_port(&ch, [&] {
        EXPECT_TRUE(vesk_hal_ucpd_transmit(kRequest, sizeof kRequest, true));
        EXPECT_TRUE(wait_for([&] { return seen.tx_done == 1; }));
        first = seen.sent;
        static const uint8_t kAck[] = {0x41, 0x00};
        EXPECT_TRUE(vesk_hal_ucpd_transmit(kAck, sizeof kAck, false));
        EXPECT_TRUE(wait_for([&] { return seen.transmitted == 2; }));
        vesk_delay_ms(2);
    });
    EXPECT_EQ(first, std::vector<uint8_t>(kRequest, kRequest + sizeof kRequest));
    EXPECT_EQ(seen.sent, (std::vector<uint8_t>{0x41, 0x00}));
    EXPECT_EQ(seen.tx_done, 1u) << "only the one that asked is told";
    EXPECT_EQ(ch.tx_state.blocks, 2u);
    EXPECT_EQ(ch.tx_state.bytes, sizeof kRequest + 2);
    EXPECT_FALSE(ch.tx_state.enabled);
    EXPECT_EQ(ch.ucpd.messages_sent, 2u);
}

// A message longer than the buffer: the channel stops at 32 bytes, the callback gets those 32,
// the rest is lost in RXDR (overrun) and read out before the next message, which arrives whole.
TEST(Ucpd, CutsAMessageLongerThanTheBufferWithoutOverrunningIt) {
    Seen seen;
    g_seen = &seen;
    Channels ch;
    static uint8_t long_message[40];
    for (size_t i = 0; i < sizeof long_message; ++i) long_message[i] = static_cast<uint8_t>(i + 1);
    run_port(&ch, [&] {
        on_host_thread([] { ucpd_model_receive(0, long_message, sizeof long_message, false); });
        EXPECT_TRUE(wait_for([&] { return seen.received == 1; }));
        ch.rx_bytes_after_long = gpdma_model_channel(ch.rx).bytes;
        on_host_thread([] { ucpd_model_receive(0, kShort.data(), kShort.size(), false); });
        EXPECT_TRUE(wait_for([&] { return seen.received == 2; }));
    });
    ASSERT_EQ(seen.received, 2u);
    EXPECT_EQ(seen.sizes[0], kVeskHalUcpdMessageMax);
    EXPECT_EQ(memcmp(seen.bytes[0], long_message, kVeskHalUcpdMessageMax), 0);
    EXPECT_EQ(ch.rx_bytes_after_long, kVeskHalUcpdMessageMax) << "not a byte past the buffer";
    EXPECT_EQ(std::vector<uint8_t>(seen.bytes[1], seen.bytes[1] + seen.sizes[1]), kShort);
    EXPECT_EQ(ch.rx_state.bytes, kVeskHalUcpdMessageMax + kShort.size());
    EXPECT_EQ(seen.rx_errors, 0u);
}

// A CRC error ends the message with RXERR: the error callback, no message.
TEST(Ucpd, ReportsAReceiveError) {
    Seen seen;
    g_seen = &seen;
    Channels ch;
    run_port(&ch, [&] {
        on_host_thread([] { ucpd_model_receive(0, kShort.data(), kShort.size(), true); });
        EXPECT_TRUE(wait_for([&] { return seen.rx_errors == 1; }));
    });
    EXPECT_EQ(seen.rx_errors, 1u);
    EXPECT_EQ(seen.received, 0u);
    EXPECT_TRUE(ch.rx_state.enabled) << "armed again";
}
