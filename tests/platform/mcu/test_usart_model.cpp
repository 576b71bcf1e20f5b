// The USART model on its own, driven through the port as the reference manual describes the
// registers and through the peer-side API as the device at the other end of a line uses it: the
// line rate from the clock, prescaler, oversampling and baud register; FIFOs and their flags;
// rates that do not match; error injection; RTS and CTS; auto-baud; DMA requests and the
// interrupt line; pacing; the control verb.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <gpdma_model.h>
#include <irq_ctrl.h>
#include <mcu/rcc.h>
#include <mcu/usart.h>
#include <sim_control.h>
#include <sim_events.h>
#include <usart_endpoint.h>
#include <usart_model.h>

#include "board_test_support.h"

using board_test::on_host_thread;

namespace {

// What the port transmitted.
struct Recorder {
    std::mutex mutex;
    std::string bytes;
    uint32_t opened_baud = 0;
    int closings = 0;
};
Recorder g_rec;

const UsartModelPeer kPeer = {
    [](const uint8_t* data, size_t n, void*) {
        std::lock_guard lk(g_rec.mutex);
        g_rec.bytes.append(reinterpret_cast<const char*>(data), n);
    },
    [](uint32_t baud, void*) { g_rec.opened_baud = baud; },
    [](void*) { ++g_rec.closings; },
    nullptr,
    nullptr,
};

void send(McuUsart port, const std::string& text) {
    on_host_thread([&] {
        usart_model_peer_send(port, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    });
}

class UsartModel : public ::testing::Test {
  protected:
    void SetUp() override {
        board_test::boot_reset_context();
        g_rec.bytes.clear();
        g_rec.opened_baud = 0;
        g_rec.closings = 0;
        usart_model_attach_peer(McuUsart1, &kPeer);
    }
    void TearDown() override {
        usart_model_attach_peer(McuUsart1, nullptr);
        on_host_thread([] {
            usart_model_set_cts(McuUsart1, true);
            usart_model_set_peer_baud(McuUsart1, 0);
            usart_model_set_pacing(false);
        });
        sim_events_wait_idle(0);
        board_test::end_reset_context();
    }
};

// 8N1 at the baud register's rate on the reset clock (4 MHz), FIFOs on, both directions.
void enable_port(McuUsart port, uint32_t brr, bool fifo = true) {
    mcu_usart_set_baud_register(port, brr);
    mcu_usart_set_fifo_enabled(port, fifo);
    mcu_usart_set_direction(port, true, true);
    mcu_usart_set_enabled(port, true);
}

std::string read_all(McuUsart port) {
    std::string out;
    while (mcu_usart_get_status(port) & kMcuUsartIsrRxfne)
        out += static_cast<char>(mcu_usart_read_data(port));
    return out;
}

}  // namespace

// The line rate follows from the kernel clock's selection, the prescaler, the oversampling and
// the baud register; the frame registers take writes only while the port is disabled.
TEST_F(UsartModel, LineRateFromTheRegistersAndTheClock) {
    struct Case {
        uint32_t select;
        bool by_8;
        uint32_t prescaler;
        uint32_t brr;
        uint32_t baud;
    };
    const Case cases[] = {
        {kRccUsartselSysclk, false, 0, 35, 114285},   // 4 MHz / 35
        {kRccUsartselSysclk, false, 2, 20, 50000},    // 4 MHz / 4 / 20
        {kRccUsartselSysclk, true, 0, 0x13, 363636},  // 2 x 4 MHz / (0x10 | 3 << 1)
        {kRccUsartselHsi16, false, 0, 139, 115107},   // 16 MHz / 139
        {kRccUsartselLse, false, 0, 16, 2048},        // 32,768 Hz / 16
        {kRccUsartselSysclk, false, 0, 15, 0},        // below 16: no rate
    };
    for (const Case& c : cases) {
        mcu_usart_set_enabled(McuUsart1, false);
        mcu_rcc_write(McuRccRegisterCcipr1, c.select);
        mcu_usart_set_oversampling_by_8(McuUsart1, c.by_8);
        mcu_usart_set_prescaler(McuUsart1, c.prescaler);
        enable_port(McuUsart1, c.brr);
        EXPECT_EQ(usart_model_line(McuUsart1).baud_rate, c.baud) << c.brr;
        EXPECT_EQ(g_rec.opened_baud, c.baud);
    }
    mcu_usart_set_baud_register(McuUsart1, 100);
    EXPECT_EQ(mcu_usart_get_baud_register(McuUsart1), 15u) << "ignored while enabled";
    mcu_usart_set_enabled(McuUsart1, false);
    EXPECT_EQ(g_rec.closings, static_cast<int>(std::size(cases)));
    mcu_usart_set_baud_register(McuUsart1, 100);
    EXPECT_EQ(mcu_usart_get_baud_register(McuUsart1), 100u);
}

// Transmit FIFO of 8 (1 without FIFO mode) held by CTS; receive FIFO of 8 with the rest waiting
// on the wire; the flags as the FIFOs stand.
TEST_F(UsartModel, FifosAndTheirFlags) {
    for (const bool fifo : {true, false}) {
        const size_t depth = fifo ? 8 : 1;
        mcu_usart_set_enabled(McuUsart1, false);
        mcu_usart_set_flow_control(McuUsart1, false, true);
        enable_port(McuUsart1, 35, fifo);
        EXPECT_EQ(mcu_usart_get_status(McuUsart1) & (kMcuUsartIsrTeack | kMcuUsartIsrReack),
                  kMcuUsartIsrTeack | kMcuUsartIsrReack);
        on_host_thread([] { usart_model_set_cts(McuUsart1, false); });
        size_t written = 0;
        while (mcu_usart_get_status(McuUsart1) & kMcuUsartIsrTxfnf) {
            mcu_usart_write_data(McuUsart1, static_cast<uint16_t>('0' + written++));
        }
        EXPECT_EQ(written, depth);
        EXPECT_EQ(mcu_usart_get_status(McuUsart1) & (kMcuUsartIsrTxfe | kMcuUsartIsrTc), 0u);
        EXPECT_EQ(g_rec.bytes, "") << "CTS held";
        on_host_thread([] { usart_model_set_cts(McuUsart1, true); });
        EXPECT_EQ(g_rec.bytes, std::string("01234567").substr(0, depth));
        EXPECT_NE(mcu_usart_get_status(McuUsart1) & kMcuUsartIsrTxfe, 0u);
        g_rec.bytes.clear();

        send(McuUsart1, "abcdefghij");
        const UsartModelLine l = usart_model_line(McuUsart1);
        EXPECT_EQ(l.rx_fifo, depth);
        EXPECT_EQ(l.wire, 10 - depth);
        EXPECT_NE(mcu_usart_get_status(McuUsart1) & kMcuUsartIsrRxff, 0u);
        EXPECT_EQ(read_all(McuUsart1), "abcdefghij") << "each read lets the next word in";
        EXPECT_EQ(usart_model_line(McuUsart1).overruns, 0u);

        send(McuUsart1, "xy");
        mcu_usart_request(McuUsart1, kMcuUsartRqrRxfrq);
        EXPECT_EQ(read_all(McuUsart1), fifo ? "" : "y") << "the flush empties the FIFO";
    }
}

// Rates more than 2.5 % apart garble the words both ways, with a framing error at the port.
TEST_F(UsartModel, MismatchedRatesGarble) {
    enable_port(McuUsart1, 35);  // 114,285 baud
    for (const uint32_t peer : {0u, 116000u, 112000u, 118000u, 110000u}) {
        const bool intact = peer == 0 || peer == 116000u || peer == 112000u;
        on_host_thread([peer] { usart_model_set_peer_baud(McuUsart1, peer); });
        send(McuUsart1, "k");
        const uint32_t status = mcu_usart_get_status(McuUsart1);
        EXPECT_EQ((status & kMcuUsartIsrFe) != 0, !intact) << peer;
        EXPECT_EQ(read_all(McuUsart1) == "k", intact) << peer;
        mcu_usart_clear_flags(McuUsart1, kMcuUsartIcrMask);
        g_rec.bytes.clear();
        mcu_usart_write_data(McuUsart1, 'k');
        EXPECT_EQ(g_rec.bytes == "k", intact) << peer;
    }
}

// Injected noise, framing and parity errors come with the next word; an overrun at once; ICR
// clears them.
TEST_F(UsartModel, ErrorInjection) {
    enable_port(McuUsart1, 35);
    struct Case {
        UsartModelError error;
        uint32_t flag;
    };
    for (const Case c :
         {Case{UsartModelErrorNoise, kMcuUsartIsrNe}, Case{UsartModelErrorFraming, kMcuUsartIsrFe},
          Case{UsartModelErrorParity, kMcuUsartIsrPe}}) {
        on_host_thread([c] { usart_model_inject_error(McuUsart1, c.error); });
        EXPECT_EQ(mcu_usart_get_status(McuUsart1) & c.flag, 0u);
        send(McuUsart1, "z");
        EXPECT_NE(mcu_usart_get_status(McuUsart1) & c.flag, 0u);
        EXPECT_EQ(read_all(McuUsart1), "z");
        mcu_usart_clear_flags(McuUsart1, c.flag);
        EXPECT_EQ(mcu_usart_get_status(McuUsart1) & c.flag, 0u);
    }
    on_host_thread([] { usart_model_inject_error(McuUsart1, UsartModelErrorOverrun); });
    EXPECT_NE(mcu_usart_get_status(McuUsart1) & kMcuUsartIsrOre, 0u);
    EXPECT_EQ(usart_model_line(McuUsart1).overruns, 1u);
}

// Auto-baud measures the next word: the mode's frame sets the baud register to the peer's rate
// and is received intact; another word sets ABRE and is garbled.
TEST_F(UsartModel, AutoBaudModes) {
    struct Case {
        McuUsartAutoBaudMode mode;
        uint8_t word;
        bool detected;
    };
    const Case cases[] = {
        {McuUsartAutoBaudStartBit, 0x01, true},    {McuUsartAutoBaudStartBit, 0x02, false},
        {McuUsartAutoBaudFallingEdge, 0x05, true}, {McuUsartAutoBaudFallingEdge, 0x03, false},
        {McuUsartAutoBaud0x7F, 0x7F, true},        {McuUsartAutoBaud0x7F, 0x55, false},
        {McuUsartAutoBaud0x55, 0x55, true},        {McuUsartAutoBaud0x55, 0x7F, false},
    };
    mcu_rcc_write(McuRccRegisterCcipr1, kRccUsartselHsi16);  // 16 MHz
    on_host_thread([] { usart_model_set_peer_baud(McuUsart1, 57600); });
    for (const Case& c : cases) {
        mcu_usart_set_enabled(McuUsart1, false);
        mcu_usart_set_auto_baud(McuUsart1, true, c.mode);
        enable_port(McuUsart1, 139);  // 115,107 baud
        EXPECT_TRUE(usart_model_line(McuUsart1).auto_baud_armed);
        send(McuUsart1, std::string(1, static_cast<char>(c.word)));
        const uint32_t status = mcu_usart_get_status(McuUsart1);
        EXPECT_NE(status & kMcuUsartIsrAbrf, 0u);
        EXPECT_EQ((status & kMcuUsartIsrAbre) == 0, c.detected) << int{c.word};
        EXPECT_EQ(read_all(McuUsart1) == std::string(1, static_cast<char>(c.word)), c.detected);
        if (c.detected) {
            EXPECT_EQ(mcu_usart_get_baud_register(McuUsart1), 278u) << "16 MHz / 57,600";
        }
        mcu_usart_request(McuUsart1, kMcuUsartRqrAbrrq);
        EXPECT_EQ(mcu_usart_get_status(McuUsart1) & (kMcuUsartIsrAbrf | kMcuUsartIsrAbre), 0u);
        EXPECT_TRUE(usart_model_line(McuUsart1).auto_baud_armed) << "measures again";
    }
}

// The DMA requests follow the FIFOs and the enables; the interrupt line follows RXFNEIE and EIE.
TEST_F(UsartModel, DmaRequestsAndTheInterruptLine) {
    enable_port(McuUsart1, 35);
    const uint32_t tx = usart_model_tx_request(McuUsart1), rx = usart_model_rx_request(McuUsart1);
    EXPECT_EQ(tx, 25u);
    EXPECT_EQ(rx, 24u);
    EXPECT_FALSE(gpdma_model_request(tx));
    mcu_usart_set_tx_dma(McuUsart1, true);
    EXPECT_TRUE(gpdma_model_request(tx)) << "room in the transmit FIFO";
    mcu_usart_set_rx_dma(McuUsart1, true);
    EXPECT_FALSE(gpdma_model_request(rx));
    send(McuUsart1, "q");
    EXPECT_TRUE(gpdma_model_request(rx));
    EXPECT_EQ(read_all(McuUsart1), "q");
    EXPECT_FALSE(gpdma_model_request(rx));

    const uint32_t line = usart_model_irq_line(McuUsart1);
    EXPECT_EQ(line, 61u);
    mcu_usart_set_rx_interrupt(McuUsart1, true);
    send(McuUsart1, "r");
    sim_events_wait_idle(0);
    EXPECT_TRUE(irq_ctrl_line(line).pending) << "receive FIFO not empty with RXFNEIE";
    mcu_usart_set_enabled(McuUsart1, false);
    EXPECT_FALSE(gpdma_model_request(tx)) << "a disabled port requests nothing";
}

// With pacing a frame takes its time at the line rate: at 10 baud nothing has left yet, and a
// word that finds the receive FIFO full is lost unless RTS holds the peer.
TEST_F(UsartModel, PacingGivesFramesTheirTime) {
    mcu_usart_set_prescaler(McuUsart1, 11);  // 4 MHz / 256 / 1562: 10 baud
    enable_port(McuUsart1, 1562);
    on_host_thread([] { usart_model_set_pacing(true); });
    mcu_usart_write_data(McuUsart1, 'p');
    EXPECT_EQ(mcu_usart_get_status(McuUsart1) & kMcuUsartIsrTc, 0u) << "a frame takes a second";
    EXPECT_EQ(g_rec.bytes, "");
    send(McuUsart1, "w");
    EXPECT_EQ(usart_model_line(McuUsart1).rx_fifo, 0u);
    on_host_thread([] { usart_model_set_pacing(false); });
    EXPECT_EQ(g_rec.bytes, "p");
    EXPECT_EQ(read_all(McuUsart1), "w");
}

TEST_F(UsartModel, ControlVerb) {
    sim_control_reset();
    sim_control_register(usart_model.verbs);
    enable_port(McuUsart1, 35);
    std::vector<std::string> replies;
    on_host_thread([&] {
        for (const char* request :
             {"usart USART1 status", "usart USART1 cts off", "usart USART1 inject noise",
              "usart USART7 status", "usart USART1 inject fire"}) {
            SimControlReply reply;
            replies.push_back(sim_control_execute(request, &reply));
        }
    });
    sim_control_reset();
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_THAT(replies[0], ::testing::HasSubstr("enabled 1 baud 114285"));
    EXPECT_THAT(replies[1], ::testing::StartsWith("ok"));
    EXPECT_THAT(replies[2], ::testing::StartsWith("ok"));
    EXPECT_FALSE(usart_model_line(McuUsart1).cts);
    EXPECT_THAT(replies[3], ::testing::HasSubstr("usage"));
    EXPECT_THAT(replies[4], ::testing::HasSubstr("usage"));
}

// A socket at the end of the line: more than the wire holds reaches the port in order as the
// port reads (the endpoint waits for room), and what the port transmits reaches the socket.
TEST(UsartEndpoint, SocketPairBothWaysWithTheWireFull) {
    board_test::boot_reset_context();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_TRUE(usart_endpoint_attach(McuUsart2, sv[0]));
    enable_port(McuUsart2, 35);
    std::string sent;
    for (size_t i = 0; i < 3 * kUsartModelWireCapacity; ++i)
        sent += static_cast<char>('a' + i % 26);
    std::thread writer(
        [&] { ASSERT_EQ(write(sv[1], sent.data(), sent.size()), ssize_t(sent.size())); });
    std::string got;
    const auto start = std::chrono::steady_clock::now();
    while (got.size() < sent.size() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        got += read_all(McuUsart2);
    writer.join();
    EXPECT_EQ(got, sent);

    for (const char c : std::string("back")) mcu_usart_write_data(McuUsart2, c);
    char buf[8] = {};
    size_t n = 0;
    while (n < 4) {
        pollfd p = {sv[1], POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 5000), 0);
        const ssize_t r = read(sv[1], buf + n, sizeof buf - n);
        ASSERT_GT(r, 0);
        n += static_cast<size_t>(r);
    }
    EXPECT_EQ(std::string(buf, n), "back");
    usart_endpoint_detach(McuUsart2);
    close(sv[1]);
    EXPECT_EQ(usart_endpoint_dropped(McuUsart2), 0u);
    board_test::end_reset_context();
}
