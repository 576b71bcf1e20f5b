// The serial module on the USART and GPDMA models: the baud rule with the rates computed back,
// polled transmit and receive with their time-outs, DMA receive and transmit with their
// callbacks (from a socket peer too), a peer holding CTS, RTS holding the peer while the receive
// FIFO is full, receive errors reported only when asked, auto-baud, and the DMA channel budget.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gpdma_model.h>
#include <mcu/usart.h>
#include <sim_events.h>
#include <usart_endpoint.h>
#include <usart_model.h>
#include <vesk/core/status.h>
#include <vesk/core/thread.h>
#include <vesk_hal_serial.h>

#include "board_test_support.h"
#include "firmware_test_support.h"
#include "serial_test_support.h"

using board_test::on_host_thread;
using serial_test::config;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Owners hold handles from serial control; the module itself only needs their ids.
VeskHalSerialHandle g_handles[VeskHalSerialIdMax] = {
    {VeskHalSerialIdUsart1, true}, {VeskHalSerialIdUsart2, true}, {VeskHalSerialIdUsart3, true},
    {VeskHalSerialIdUart4, true},  {VeskHalSerialIdUart5, true},  {VeskHalSerialIdUsart6, true},
};
VeskHalSerialHandle* const kUsart1 = &g_handles[VeskHalSerialIdUsart1];
VeskHalSerialHandle* const kUsart2 = &g_handles[VeskHalSerialIdUsart2];
VeskHalSerialHandle* const kUsart3 = &g_handles[VeskHalSerialIdUsart3];
VeskHalSerialHandle* const kUsart6 = &g_handles[VeskHalSerialIdUsart6];

constexpr uint32_t kLinkBaud = 11250000;

// Callbacks' records, outside the system heap.
struct Events {
    std::atomic<int> rx_calls{0};
    std::atomic<int> tx_calls{0};
    uint32_t rx_events[16] = {};
    uint32_t tx_events[16] = {};
    uint8_t bytes[64] = {};
    std::atomic<size_t> byte_count{0};
    bool read_in_callback = false;

    void reset(bool read) {
        rx_calls = 0;
        tx_calls = 0;
        byte_count = 0;
        read_in_callback = read;
    }
};
Events g_events;

void rx_callback(VeskHalSerialHandle* handle, uint32_t events, void* context) {
    auto* e = static_cast<Events*>(context);
    const int n = e->rx_calls;
    if (n < 16) e->rx_events[n] = events;
    if (e->read_in_callback) {
        while (vesk_hal_serial_rx_available(handle)) {
            const uint8_t b = vesk_hal_serial_rx(handle);
            if (e->byte_count < sizeof e->bytes) e->bytes[e->byte_count++] = b;
        }
    }
    e->rx_calls = n + 1;
}

void tx_callback(VeskHalSerialHandle*, uint32_t events, void* context) {
    auto* e = static_cast<Events*>(context);
    const int n = e->tx_calls;
    if (n < 16) e->tx_events[n] = events;
    e->tx_calls = n + 1;
}

// Yields until `done()` or a few seconds of board time have passed (a bound for a broken run, not
// a timing: the interrupts arrive as soon as the models get to them).
template <typename F>
bool wait_for(F done) {
    VeskHalCortexDeadline deadline = vesk_hal_cortex_deadline_get(5000);
    while (!done()) {
        if (vesk_hal_cortex_deadline_is_expired(&deadline)) return false;
        vesk_thread_yield();
    }
    return true;
}

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

uint8_t g_buffer[2048];
// What the DMA transmits: outside the system heap, which each run resets.
uint8_t g_out[1024];
[[maybe_unused]] const bool g_out_filled = [] {
    const std::vector<uint8_t> p = pattern(sizeof g_out);
    memcpy(g_out, p.data(), p.size());
    return true;
}();

// Takes every free channel and gives them back.
int count_free_channels() {
    uint32_t taken[VESK_HAL_DMA_GPDMA_CHANNELS];
    int n = 0;
    while (vesk_hal_dma_allocate_gpdma_channel(&taken[n])) ++n;
    for (int i = 0; i < n; ++i) vesk_hal_dma_free_gpdma_channel(taken[i]);
    return n;
}

}  // namespace

// Baud rate → oversampling, prescaler, baud register and the rate computed back; the USART model
// computes the line rate from the clock tree on its own and agrees.
TEST(Serial, BaudRuleWithTheRatesComputedBack) {
    struct Row {
        uint32_t baud;
        bool by_8;
        uint32_t prescaler;  // index: /1 /2 /4 /6 /8 /10 /12 /16 /32 /64 /128 /256
        uint32_t brr;
        uint32_t back;
    };
    static const Row kRows[] = {
        {10, false, 11, 62500, 10},         {1000, false, 2, 40000, 1000},
        {9600, false, 0, 16667, 9599},      {115200, false, 0, 1389, 115190},
        {230400, false, 0, 694, 230547},    {10000000, false, 0, 16, 10000000},
        {kLinkBaud, true, 0, 22, 11428571},  // divider 28: 320 MHz / 28
        {20000000, true, 0, 16, 20000000},
    };
    static Row got[std::size(kRows)];
    static uint32_t line[std::size(kRows)];
    static bool enabled[std::size(kRows)];
    vesk_test::run_firmware(
        [] {
            vesk_hal_serial_init(kUsart3, 9600);
            for (size_t i = 0; i < std::size(kRows); ++i) {
                vesk_hal_serial_set_baud_rate(kUsart3, kRows[i].baud);
                got[i] = {kRows[i].baud, mcu_usart_get_oversampling_by_8(McuUsart3),
                          mcu_usart_get_prescaler(McuUsart3),
                          mcu_usart_get_baud_register(McuUsart3),
                          vesk_hal_serial_get_baud_rate(kUsart3)};
                line[i] = usart_model_line(McuUsart3).baud_rate;
                enabled[i] = vesk_hal_serial_is_enabled(kUsart3);
            }
            vesk_hal_serial_deinit(kUsart3);
        },
        config());
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const Row& r = kRows[i];
        EXPECT_TRUE(enabled[i]) << "enabled again after the change";
        EXPECT_EQ(got[i].by_8, r.by_8) << r.baud;
        EXPECT_EQ(got[i].prescaler, r.prescaler) << r.baud;
        EXPECT_EQ(got[i].brr, r.brr) << r.baud;
        EXPECT_EQ(got[i].back, r.back) << r.baud;
        EXPECT_EQ(line[i], r.back) << r.baud;
    }
}

TEST(SerialDeathTest, MisuseCrashesWithItsText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        void (*misuse)();
        const char* text;
    };
    static const Case kCases[] = {
        {"baud 9", [] { vesk_hal_serial_set_baud_rate(kUsart3, 9); }, "vesk_check failed"},
        {"baud 20,000,001", [] { vesk_hal_serial_set_baud_rate(kUsart3, 20000001); },
         "vesk_check failed"},
        {"data bits",
         [] {
             vesk_hal_serial_set_config(kUsart3, static_cast<VeskHalSerialConfigDataBits>(3),
                                        VeskHalSerialConfigParityNone,
                                        VeskHalSerialConfigStopBits_1);
         },
         "Serial: Invalid data bits"},
        {"parity",
         [] {
             vesk_hal_serial_set_config(kUsart3, VeskHalSerialConfigDataBits8,
                                        static_cast<VeskHalSerialConfigParity>(3),
                                        VeskHalSerialConfigStopBits_1);
         },
         "Serial: Invalid parity"},
        {"stop bits",
         [] {
             vesk_hal_serial_set_config(kUsart3, VeskHalSerialConfigDataBits8,
                                        VeskHalSerialConfigParityNone,
                                        static_cast<VeskHalSerialConfigStopBits>(4));
         },
         "Serial: Invalid stop bits"},
        {"direction",
         [] {
             vesk_hal_serial_set_transfer_direction(kUsart3,
                                                    static_cast<VeskHalSerialDirection>(4));
         },
         "Serial: Invalid transfer direction"},
        {"null handle", [] { vesk_hal_serial_rx_available(nullptr); }, "Serial: handle is NULL"},
        {"not initialised", [] { vesk_hal_serial_rx_available(kUsart2); },
         "Serial: handle is not initialized"},
        {"initialised twice", [] { vesk_hal_serial_init(kUsart3, 9600); }, "vesk_check failed"},
        {"unknown id",
         [] {
             static VeskHalSerialHandle bad = {VeskHalSerialIdMax, true};
             vesk_hal_serial_init(&bad, 9600);
         },
         "Invalid serial id"},
        {"DMA block above 65,535 bytes", [] { vesk_hal_serial_dma_tx(kUsart3, g_buffer, 65536); },
         "Serial: DMA transfer too long"},
        {"DMA receive of 0 bytes", [] { vesk_hal_serial_dma_rx_start(kUsart3, g_buffer, 0); },
         "vesk_check failed"},
        {"polled transmit of nothing", [] { vesk_hal_serial_tx(kUsart3, nullptr, 1, 0); },
         "vesk_check failed"},
    };
    for (const Case& c : kCases) {
        EXPECT_EXIT(vesk_test::run_firmware(
                        [&c] {
                            vesk_hal_serial_init(kUsart3, 9600);
                            c.misuse();
                        },
                        config(true)),
                    ::testing::ExitedWithCode(vesk_test::kCrashExitCode), c.text)
            << c.what;
    }
}

// Polled transmit against a peer that holds CTS: one time-out for the whole call and a short
// count; VeskWaitForever and long finite time-outs send everything. Polled receive and the FIFO
// flush. A transmit-only port suspends and resumes (its receiver never acknowledges).
TEST(Serial, PolledTransferTimeOutsAndOneDirectionPorts) {
    static serial_test::Peer peer;
    peer.attach(McuUsart1);
    static size_t sent_held = 0, sent_zero = 0, sent_forever = 0, sent_long = 0;
    static bool complete_held = true, complete_after = false;
    static std::string received;
    static bool enabled_tx_only = false, rx_left = true;
    received.clear();
    vesk_test::run_firmware(
        [] {
            vesk_hal_serial_init(kUsart1, kLinkBaud);
            vesk_hal_serial_set_hw_flow_control(kUsart1, VeskHalSerialHwFlowControlRtsCts);
            const std::vector<uint8_t> data = pattern(100);
            on_host_thread([] { usart_model_set_cts(McuUsart1, false); });
            sent_held = vesk_hal_serial_tx(kUsart1, data.data(), data.size(), 5);
            complete_held = vesk_hal_serial_tx_wait_complete(kUsart1, 5);
            sent_zero = vesk_hal_serial_tx(kUsart1, data.data(), data.size(), 0);
            on_host_thread([] { usart_model_set_cts(McuUsart1, true); });
            complete_after = vesk_hal_serial_tx_wait_complete(kUsart1, 5);
            sent_forever = vesk_hal_serial_tx(kUsart1, data.data(), data.size(), VeskWaitForever);
            // Beyond the cycle timer's range at 160 MHz (26,843 ms): waited in parts.
            sent_long = vesk_hal_serial_tx(kUsart1, data.data(), data.size(), 60000);

            on_host_thread([] { usart_model_peer_send(McuUsart1, (const uint8_t*)"hi!", 3); });
            while (vesk_hal_serial_rx_available(kUsart1) && received.size() < 2)
                received += static_cast<char>(vesk_hal_serial_rx(kUsart1));
            vesk_hal_serial_clear(kUsart1, VeskHalSerialDirectionRx);
            rx_left = vesk_hal_serial_rx_available(kUsart1);

            vesk_hal_serial_set_transfer_direction(kUsart1, VeskHalSerialDirectionTx);
            vesk_hal_serial_set_config(kUsart1, VeskHalSerialConfigDataBits8,
                                       VeskHalSerialConfigParityEven,
                                       VeskHalSerialConfigStopBits_2);
            enabled_tx_only = vesk_hal_serial_is_enabled(kUsart1);
            vesk_hal_serial_deinit(kUsart1);
        },
        config());
    peer.detach();
    EXPECT_EQ(sent_held, 8u) << "the transmit FIFO's depth, then the time-out";
    EXPECT_FALSE(complete_held);
    EXPECT_EQ(sent_zero, 0u);
    EXPECT_TRUE(complete_after);
    EXPECT_EQ(sent_forever, 100u);
    EXPECT_EQ(sent_long, 100u);
    EXPECT_EQ(peer.size, 208u);
    EXPECT_EQ(received, "hi");
    EXPECT_FALSE(rx_left) << "the flush emptied the receive FIFO";
    EXPECT_TRUE(enabled_tx_only);
}

// A receive flush while the line still brings words (20 sent, the FIFO's 8 full, the rest waiting
// on the wire and coming in as soon as there is room): the 8 it held are dropped and the clear
// returns; the words after the flush are there to be read, in order.
TEST(Serial, ReceiveClearOnALiveLineDropsTheFifoAndKeepsWhatComesAfter) {
    static serial_test::Peer peer;
    peer.attach(McuUsart1);
    static std::vector<uint8_t> after;
    after.clear();
    vesk_test::run_firmware(
        [] {
            vesk_hal_serial_init(kUsart1, kLinkBaud);
            const std::vector<uint8_t> data = pattern(20);
            on_host_thread([&data] { usart_model_peer_send(McuUsart1, data.data(), data.size()); });
            vesk_hal_serial_clear(kUsart1, VeskHalSerialDirectionRx);
            while (vesk_hal_serial_rx_available(kUsart1) && after.size() < 20)
                after.push_back(vesk_hal_serial_rx(kUsart1));
            vesk_hal_serial_deinit(kUsart1);
        },
        config());
    peer.detach();
    const std::vector<uint8_t> sent = pattern(20);
    EXPECT_EQ(after, std::vector<uint8_t>(sent.begin() + 8, sent.end()));
}

// A socket peer sends 1024 bytes: one Data callback from the DMA interrupt, the bytes in place.
// DMA transmit of 1024 bytes: one Complete, the bytes at the peer.
TEST(Serial, DmaReceiveAndTransmitWithASocketPeer) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_TRUE(usart_endpoint_attach(McuUsart1, sv[0]));
    static int peer_fd;
    peer_fd = sv[1];
    static bool received_in_time = false, sent_in_time = false;
    g_events.reset(false);
    memset(g_buffer, 0, sizeof g_buffer);
    vesk_test::run_firmware(
        [] {
            vesk_hal_serial_init(kUsart1, kLinkBaud);
            vesk_hal_serial_set_hw_flow_control(kUsart1, VeskHalSerialHwFlowControlRtsCts);
            vesk_hal_serial_set_callback(kUsart1, tx_callback, rx_callback, &g_events);
            vesk_hal_serial_dma_rx_start(kUsart1, g_buffer, 1024);
            on_host_thread([] {
                const std::vector<uint8_t> data = pattern(1024);
                ASSERT_EQ(write(peer_fd, data.data(), data.size()), 1024);
            });
            received_in_time = wait_for([] { return g_events.rx_calls > 0; });
            vesk_hal_serial_dma_tx(kUsart1, g_out, 1024);
            sent_in_time = wait_for([] { return g_events.tx_calls > 0; });
            // Nothing else comes.
            on_host_thread([] { sim_events_wait_idle(0); });
            vesk_thread_yield();
            vesk_hal_serial_deinit(kUsart1);
        },
        config());
    EXPECT_TRUE(received_in_time);
    EXPECT_EQ(g_events.rx_calls, 1);
    EXPECT_EQ(g_events.rx_events[0], uint32_t{VeskHalSerialRxEventData});
    EXPECT_THAT(std::vector<uint8_t>(g_buffer, g_buffer + 1024), ElementsAreArray(pattern(1024)));
    EXPECT_EQ(g_buffer[1024], 0) << "nothing beyond the block";
    EXPECT_TRUE(sent_in_time);
    EXPECT_EQ(g_events.tx_calls, 1);
    EXPECT_EQ(g_events.tx_events[0], uint32_t{VeskHalSerialTxEventComplete});

    std::vector<uint8_t> at_peer;
    uint8_t buf[2048];
    while (at_peer.size() < 1024) {
        pollfd p = {peer_fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 5000), 0) << "the endpoint wrote " << at_peer.size();
        const ssize_t n = read(peer_fd, buf, sizeof buf);
        ASSERT_GT(n, 0);
        at_peer.insert(at_peer.end(), buf, buf + n);
    }
    EXPECT_THAT(at_peer, ElementsAreArray(pattern(1024)));
    usart_endpoint_detach(McuUsart1);
    close(peer_fd);
}

// A peer that holds CTS stops the transmitter: the DMA stalls with its block unfinished and no
// Complete comes (what the co-processor link's watchdog relies on); released, the rest goes.
TEST(Serial, PeerHoldingCtsGivesNoCompletion) {
    static serial_test::Peer peer;
    peer.attach(McuUsart1);
    static int calls_while_held = -1;
    static uint32_t left_while_held = 0;
    static size_t fifo_while_held = 0, peer_while_held = 0;
    static bool completed = false;
    g_events.reset(false);
    vesk_test::run_firmware(
        [] {
            vesk_hal_serial_init(kUsart1, kLinkBaud);
            vesk_hal_serial_set_hw_flow_control(kUsart1, VeskHalSerialHwFlowControlRtsCts);
            vesk_hal_serial_set_callback(kUsart1, tx_callback, rx_callback, &g_events);
            on_host_thread([] { usart_model_set_cts(McuUsart1, false); });
            vesk_hal_serial_dma_tx(kUsart1, g_out, 1024);
            on_host_thread([] { sim_events_wait_idle(0); });
            for (int i = 0; i < 100; ++i) vesk_thread_yield();
            calls_while_held = g_events.tx_calls;
            fifo_while_held = usart_model_line(McuUsart1).tx_fifo;
            peer_while_held = peer.size;
            for (uint32_t ch = 0; ch < kMcuGpdmaChannelCount; ++ch) {
                const GpdmaModelChannel c = gpdma_model_channel(ch);
                if (c.enabled && c.request == usart_model_tx_request(McuUsart1))
                    left_while_held = c.block_length;
            }
            on_host_thread([] { usart_model_set_cts(McuUsart1, true); });
            completed = wait_for([] { return g_events.tx_calls > 0; });
            vesk_hal_serial_deinit(kUsart1);
        },
        config());
    peer.detach();
    EXPECT_EQ(calls_while_held, 0);
    EXPECT_EQ(fifo_while_held, 8u);
    EXPECT_EQ(peer_while_held, 0u);
    EXPECT_EQ(left_while_held, 1024u - 8u);
    EXPECT_TRUE(completed);
    EXPECT_THAT(std::vector<uint8_t>(peer.bytes, peer.bytes + peer.size),
                ElementsAreArray(pattern(1024)));
}

// Frames take their time at 11.43 Mbaud. With RTS the peer waits while the receive FIFO is full
// and nothing is lost when the DMA starts late; without it the words that find the FIFO full are
// lost.
TEST(Serial, RtsHoldsThePeerWhileTheReceiveFifoIsFull) {
    struct Case {
        VeskHalSerialHwFlowControl flow;
        bool lossless;
    };
    for (const Case c : {Case{VeskHalSerialHwFlowControlRtsCts, true},
                         Case{VeskHalSerialHwFlowControlNone, false}}) {
        static serial_test::Peer peer;
        peer.attach(McuUsart1);
        usart_model_set_pacing(true);
        static VeskHalSerialHwFlowControl flow;
        static UsartModelLine full;
        static bool completed;
        flow = c.flow;
        completed = false;
        g_events.reset(false);
        memset(g_buffer, 0, sizeof g_buffer);
        vesk_test::run_firmware(
            [] {
                vesk_hal_serial_init(kUsart1, kLinkBaud);
                vesk_hal_serial_set_hw_flow_control(kUsart1, flow);
                vesk_hal_serial_set_callback(kUsart1, tx_callback, rx_callback, &g_events);
                on_host_thread([] {
                    const std::vector<uint8_t> data = pattern(64);
                    usart_model_peer_send(McuUsart1, data.data(), data.size());
                });
                // Until the FIFO is full and the peer has stopped or its words are lost.
                wait_for([] {
                    const UsartModelLine l = usart_model_line(McuUsart1);
                    return l.rx_fifo == 8 && (l.wire == 56 || l.wire == 0);
                });
                full = usart_model_line(McuUsart1);
                vesk_hal_serial_dma_rx_start(kUsart1, g_buffer, 64);
                if (flow != VeskHalSerialHwFlowControlNone)
                    completed = wait_for([] { return g_events.rx_calls > 0; });
                vesk_hal_serial_deinit(kUsart1);
            },
            config());
        usart_model_set_pacing(false);
        peer.detach();
        EXPECT_EQ(full.rx_fifo, 8u);
        if (c.lossless) {
            EXPECT_FALSE(full.rts_ready) << "RTS deasserted while the FIFO is full";
            EXPECT_EQ(full.wire, 56u) << "the peer holds the rest";
            EXPECT_EQ(full.overruns, 0u);
            EXPECT_TRUE(completed);
            EXPECT_THAT(std::vector<uint8_t>(g_buffer, g_buffer + 64),
                        ElementsAreArray(pattern(64)));
        } else {
            EXPECT_EQ(full.overruns, 56u) << "every word after the eighth is lost";
        }
    }
}

// Noise and framing errors come with the next word received; their bits reach the callback only
// when the owner asked for them; the data comes either way.
TEST(Serial, ReceiveErrorsReportedOnlyWhenAsked) {
    for (const bool report : {true, false}) {
        static serial_test::Peer peer;
        peer.attach(McuUsart2);
        static bool report_errors, flow_without_pins;
        report_errors = report;
        flow_without_pins = true;
        g_events.reset(true);
        vesk_test::run_firmware(
            [] {
                vesk_hal_serial_init(kUsart2, 115200);
                // USART2 has no RTS and CTS pins: flow control stays off.
                vesk_hal_serial_set_hw_flow_control(kUsart2, VeskHalSerialHwFlowControlRtsCts);
                flow_without_pins = usart_model_line(McuUsart2).rts_flow;
                vesk_hal_serial_set_callback(kUsart2, tx_callback, rx_callback, &g_events);
                vesk_hal_serial_async_rx_start(kUsart2, report_errors);
                on_host_thread([] {
                    usart_model_inject_error(McuUsart2, UsartModelErrorNoise);
                    usart_model_peer_send(McuUsart2, (const uint8_t*)"a", 1);
                });
                wait_for([] { return g_events.byte_count == 1; });
                on_host_thread([] {
                    usart_model_inject_error(McuUsart2, UsartModelErrorFraming);
                    usart_model_peer_send(McuUsart2, (const uint8_t*)"b", 1);
                });
                wait_for([] { return g_events.byte_count == 2; });
                on_host_thread([] { usart_model_peer_send(McuUsart2, (const uint8_t*)"c", 1); });
                wait_for([] { return g_events.byte_count == 3; });
                vesk_hal_serial_async_rx_stop(kUsart2);
                vesk_hal_serial_deinit(kUsart2);
            },
            config());
        peer.detach();
        const uint32_t data = VeskHalSerialRxEventData;
        const uint32_t noise = report ? uint32_t{VeskHalSerialRxEventNoiseError} : 0;
        const uint32_t framing = report ? uint32_t{VeskHalSerialRxEventFrameError} : 0;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_events.bytes), g_events.byte_count),
                  "abc");
        EXPECT_FALSE(flow_without_pins);
        ASSERT_EQ(g_events.rx_calls, 3) << report;
        EXPECT_THAT(std::vector<uint32_t>(g_events.rx_events, g_events.rx_events + 3),
                    ElementsAre(data | noise, data | framing, data))
            << report;
    }
}

// The peer talks at 460,800 baud and opens with 0x55: detected, the rate within 2 %. A silent
// peer, or a frame the mode does not measure, gives false.
TEST(Serial, AutoBaudDetectsThePeersRate) {
    struct Case {
        VeskHalSerialAutoBaudRateMode mode;
        uint8_t greeting;  // 0: silent
        bool detected;
    };
    const Case cases[] = {
        {VeskHalSerialAutoBaudRateMode0x55Frame, 0x55, true},
        {VeskHalSerialAutoBaudRateMode0x7FFrame, 0x7F, true},
        {VeskHalSerialAutoBaudRateMode0x55Frame, 0, false},
        {VeskHalSerialAutoBaudRateMode0x7FFrame, 0x55, false},
    };
    for (const Case& c : cases) {
        static serial_test::Peer peer;
        peer.attach(McuUsart2);
        usart_model_set_peer_baud(McuUsart2, 460800);
        static Case current;
        static bool result;
        static uint32_t baud;
        static int first_byte;
        static bool armed_after_set;
        current = c;
        vesk_test::run_firmware(
            [] {
                vesk_hal_serial_init(kUsart2, 115200);
                peer.greeting[0] = current.greeting;
                peer.greeting_size = current.greeting ? 1 : 0;
                result = vesk_hal_serial_set_auto_baud_rate(kUsart2, current.mode, 20);
                baud = vesk_hal_serial_get_baud_rate(kUsart2);
                first_byte =
                    vesk_hal_serial_rx_available(kUsart2) ? vesk_hal_serial_rx(kUsart2) : -1;
                // A rate set afterwards stays: the next frame is not measured again.
                peer.greeting_size = 0;
                vesk_hal_serial_set_baud_rate(kUsart2, 115200);
                armed_after_set = usart_model_line(McuUsart2).auto_baud_armed;
                vesk_hal_serial_deinit(kUsart2);
            },
            config());
        usart_model_set_peer_baud(McuUsart2, 0);
        peer.detach();
        EXPECT_EQ(result, c.detected) << int{c.greeting};
        if (c.detected) {
            EXPECT_NEAR(baud, 460800.0, 460800 * 0.02);
            EXPECT_EQ(first_byte, c.greeting) << "the measured frame is received intact";
        } else {
            EXPECT_EQ(baud, 115190u) << "the rate stays";
        }
        EXPECT_FALSE(armed_after_set);
    }
}

// Every initialised port holds two of the twelve channels: three ports leave six, and a port
// finds none once the others are taken; deinit gives them back.
TEST(Serial, DmaChannelBudget) {
    static int free_with_three = -1, free_after = -1;
    vesk_test::run_firmware(
        [] {
            vesk_hal_serial_init(kUsart6, 230400);
            vesk_hal_serial_init(kUsart1, kLinkBaud);
            vesk_hal_serial_init(kUsart2, 115200);
            free_with_three = count_free_channels();
            vesk_hal_serial_deinit(kUsart6);
            vesk_hal_serial_deinit(kUsart1);
            vesk_hal_serial_deinit(kUsart2);
            free_after = count_free_channels();
        },
        config());
    EXPECT_EQ(free_with_three, 6);
    EXPECT_EQ(free_after, 12);
}

TEST(SerialDeathTest, NoFreeDmaChannel) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(vesk_test::run_firmware(
                    [] {
                        uint32_t ch;
                        for (int i = 0; i < 11; ++i) vesk_hal_dma_allocate_gpdma_channel(&ch);
                        vesk_hal_serial_init(kUsart1, kLinkBaud);
                    },
                    config(true)),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
                "Serial: no free DMA channel");
}
