// The GPDMA model on its own, driven through the port as the reference manual describes a
// channel: blocks moved beat by beat with half and complete flags, request lines that pace a
// channel, linked-list items that chain and loop, the errors that stop a channel, and each
// channel's interrupt line following its flags.
#include <gtest/gtest.h>

#include <stdio.h>

#include <array>
#include <deque>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include <gpdma_model.h>
#include <irq_ctrl.h>
#include <mcu/gpdma.h>
#include <sim_control.h>
#include <sim_events.h>

#include "board_test_support.h"

using board_test::on_host_thread;

namespace {

constexpr McuGpdmaTransfer kBytes = {1, true, 0, 1, true, 0};

void wait_queue() {
    sim_events_wait_idle(0);
}

// A peripheral with a receive and a transmit data register, as a USART model maps them.
struct Peripheral {
    std::mutex mutex;
    std::deque<uint8_t> rx;
    std::vector<uint8_t> tx;
    uint32_t rdr = 0;
    uint32_t tdr = 0;
};
constexpr uint32_t kRxRequest = 24, kTxRequest = 25;

uint32_t read_rdr(uint8_t, void* context) {
    auto* p = static_cast<Peripheral*>(context);
    std::lock_guard lk(p->mutex);
    if (p->rx.empty()) return 0;
    const uint8_t b = p->rx.front();
    p->rx.pop_front();
    if (p->rx.empty()) gpdma_model_set_request(kRxRequest, false);
    return b;
}

void write_tdr(uint32_t value, uint8_t, void* context) {
    auto* p = static_cast<Peripheral*>(context);
    std::lock_guard lk(p->mutex);
    p->tx.push_back(static_cast<uint8_t>(value));
}

void map(Peripheral& p) {
    gpdma_model_map_register(&p.rdr, {read_rdr, nullptr, &p});
    gpdma_model_map_register(&p.tdr, {nullptr, write_tdr, &p});
}

void arrive(Peripheral& p, std::initializer_list<uint8_t> bytes) {
    on_host_thread([&] {
        {
            std::lock_guard lk(p.mutex);
            p.rx.insert(p.rx.end(), bytes);
        }
        gpdma_model_set_request(kRxRequest, true);
    });
    wait_queue();
}

void start(uint32_t ch, const McuGpdmaTransfer& t, uint32_t request, McuGpdmaRequestMode mode,
           uint32_t bytes, const volatile void* source, volatile void* destination) {
    mcu_gpdma_channel_reset(ch);
    mcu_gpdma_set_transfer(ch, &t);
    mcu_gpdma_set_request(ch, request, mode);
    mcu_gpdma_set_block_length(ch, bytes);
    mcu_gpdma_set_source(ch, source);
    mcu_gpdma_set_destination(ch, destination);
    mcu_gpdma_channel_enable(ch);
}

class GpdmaModel : public ::testing::Test {
  protected:
    void SetUp() override { board_test::boot_reset_context(); }
    void TearDown() override {
        wait_queue();
        board_test::end_reset_context();
    }
};

}  // namespace

// Memory to memory: the block is copied, HT and TC are set, the channel goes idle, and its line
// is asserted while an enabled flag is set and released when the flag is cleared.
TEST_F(GpdmaModel, MemoryToMemoryBlockWithHalfCompleteAndTheInterruptLine) {
    std::array<uint8_t, 1000> from{}, to{};
    std::iota(from.begin(), from.end(), 0);
    constexpr uint32_t kCh = 3;
    mcu_gpdma_channel_reset(kCh);
    mcu_gpdma_set_interrupts(kCh, kMcuGpdmaFlagTc);
    mcu_gpdma_set_transfer(kCh, &kBytes);
    mcu_gpdma_set_request(kCh, 0, McuGpdmaRequestSoftware);
    mcu_gpdma_set_block_length(kCh, from.size());
    mcu_gpdma_set_source(kCh, from.data());
    mcu_gpdma_set_destination(kCh, to.data());
    mcu_gpdma_channel_enable(kCh);
    wait_queue();

    EXPECT_EQ(to, from);
    const uint32_t flags = mcu_gpdma_get_flags(kCh);
    EXPECT_EQ(flags & (kMcuGpdmaFlagTc | kMcuGpdmaFlagHt | kMcuGpdmaFlagIdle),
              kMcuGpdmaFlagTc | kMcuGpdmaFlagHt | kMcuGpdmaFlagIdle);
    EXPECT_FALSE(mcu_gpdma_channel_is_enabled(kCh));
    EXPECT_EQ(mcu_gpdma_get_block_length(kCh), 0u);
    EXPECT_EQ(gpdma_model_channel(kCh).blocks, 1u);
    EXPECT_EQ(gpdma_model_channel_line(kCh), 32u);
    EXPECT_EQ(gpdma_model_channel_line(12), 84u);
    EXPECT_TRUE(irq_ctrl_line(32).pending) << "TC with TCIE asserts the line";

    mcu_gpdma_clear_flags(kCh, kMcuGpdmaFlagTc | kMcuGpdmaFlagHt);
    EXPECT_EQ(mcu_gpdma_get_flags(kCh) & kMcuGpdmaEventMask, 0u);
    EXPECT_EQ(gpdma_model_channel_resets(kCh), 1u);
}

// Wider beats: 32-bit words from memory to memory, and a half-word destination that does not
// increment (a peripheral register) receives each unit in turn.
TEST_F(GpdmaModel, WordBeatsAndFixedDestination) {
    std::array<uint32_t, 8> from{}, to{};
    std::iota(from.begin(), from.end(), 0x11110000u);
    start(0, {4, true, 0, 4, true, 0}, 0, McuGpdmaRequestSoftware, sizeof from, from.data(),
          to.data());
    wait_queue();
    EXPECT_EQ(to, from);

    Peripheral p;
    map(p);
    const uint8_t text[] = "abcdef";
    start(1, {1, true, 0, 1, false, 0}, kTxRequest, McuGpdmaRequestDestinationPeripheral, 6, text,
          &p.tdr);
    wait_queue();
    EXPECT_TRUE(mcu_gpdma_channel_is_enabled(1)) << "the request line is low: the channel waits";
    EXPECT_EQ(mcu_gpdma_get_block_length(1), 6u);
    on_host_thread([] { gpdma_model_set_request(kTxRequest, true); });
    wait_queue();
    EXPECT_EQ(std::string(p.tx.begin(), p.tx.end()), "abcdef");
    EXPECT_FALSE(mcu_gpdma_channel_is_enabled(1));
    on_host_thread([] { gpdma_model_set_request(kTxRequest, false); });
}

// A receive channel follows its request line: bytes move only while the peripheral holds data.
TEST_F(GpdmaModel, PeripheralRequestPacesTheChannel) {
    Peripheral p;
    map(p);
    std::array<uint8_t, 8> to{};
    constexpr uint32_t kCh = 9;
    start(kCh, {1, false, 0, 1, true, 0}, kRxRequest, McuGpdmaRequestSourcePeripheral, to.size(),
          &p.rdr, to.data());
    wait_queue();
    EXPECT_EQ(mcu_gpdma_get_block_length(kCh), 8u);

    arrive(p, {1, 2, 3});
    EXPECT_EQ(mcu_gpdma_get_block_length(kCh), 5u);
    EXPECT_EQ(mcu_gpdma_get_flags(kCh) & kMcuGpdmaFlagHt, 0u);
    arrive(p, {4});
    EXPECT_NE(mcu_gpdma_get_flags(kCh) & kMcuGpdmaFlagHt, 0u) << "half of 8 moved";
    EXPECT_EQ(mcu_gpdma_get_flags(kCh) & kMcuGpdmaFlagTc, 0u);
    arrive(p, {5, 6, 7, 8, 9});
    EXPECT_EQ(to, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_NE(mcu_gpdma_get_flags(kCh) & kMcuGpdmaFlagTc, 0u);
    EXPECT_FALSE(mcu_gpdma_channel_is_enabled(kCh));
    EXPECT_EQ(p.rx.size(), 1u) << "the ninth byte stays in the peripheral";
    on_host_thread([] { gpdma_model_set_request(kRxRequest, false); });
}

// Linked-list items: a chain of blocks that ends, and an item that names itself, which loops (a
// circular receive buffer) until the channel is suspended and reset.
TEST_F(GpdmaModel, LinkedItemsChainAndLoop) {
    std::array<uint8_t, 12> from{}, to{};
    std::iota(from.begin(), from.end(), 1);
    McuGpdmaNode second{}, third{};
    mcu_gpdma_node_set(&second, 4, from.data() + 4, to.data() + 4, &third);
    mcu_gpdma_node_set(&third, 4, from.data() + 8, to.data() + 8, nullptr);
    mcu_gpdma_channel_reset(2);
    mcu_gpdma_set_transfer(2, &kBytes);
    mcu_gpdma_set_request(2, 0, McuGpdmaRequestSoftware);
    mcu_gpdma_set_block_length(2, 4);
    mcu_gpdma_set_source(2, from.data());
    mcu_gpdma_set_destination(2, to.data());
    mcu_gpdma_set_linked_list(2, &second);
    mcu_gpdma_channel_enable(2);
    wait_queue();
    EXPECT_EQ(to, from);
    EXPECT_EQ(gpdma_model_channel(2).blocks, 3u);
    EXPECT_FALSE(mcu_gpdma_channel_is_enabled(2));

    // Enabled with a block length of 0, the channel loads its first item; the item names itself.
    Peripheral p;
    map(p);
    std::array<uint8_t, 4> ring{};
    McuGpdmaNode loop;
    mcu_gpdma_node_set(&loop, ring.size(), &p.rdr, ring.data(), &loop);
    constexpr uint32_t kCh = 5;
    mcu_gpdma_channel_reset(kCh);
    const McuGpdmaTransfer rx = {1, false, 0, 1, true, 0};
    mcu_gpdma_set_transfer(kCh, &rx);
    mcu_gpdma_set_request(kCh, kRxRequest, McuGpdmaRequestSourcePeripheral);
    mcu_gpdma_set_linked_list(kCh, &loop);
    mcu_gpdma_channel_enable(kCh);
    arrive(p, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(ring, (std::array<uint8_t, 4>{5, 6, 3, 4})) << "the ring wrapped";
    EXPECT_EQ(gpdma_model_channel(kCh).blocks, 1u);
    EXPECT_EQ(mcu_gpdma_get_block_length(kCh), 2u);
    EXPECT_TRUE(mcu_gpdma_channel_is_enabled(kCh)) << "a loop never ends by itself";

    mcu_gpdma_channel_suspend(kCh, true);
    EXPECT_NE(mcu_gpdma_get_flags(kCh) & kMcuGpdmaFlagSusp, 0u);
    arrive(p, {7});
    EXPECT_EQ(mcu_gpdma_get_block_length(kCh), 2u) << "suspended: nothing moves";
    mcu_gpdma_channel_reset(kCh);
    EXPECT_FALSE(mcu_gpdma_channel_is_enabled(kCh));
    EXPECT_EQ(gpdma_model_channel(kCh).next, nullptr);
    on_host_thread([] { gpdma_model_set_request(kRxRequest, false); });
}

// Settings the channel cannot start with, and addresses and items it cannot use.
TEST_F(GpdmaModel, ErrorsStopTheChannel) {
    std::array<uint8_t, 8> buf{};
    McuGpdmaNode bad;
    mcu_gpdma_node_set(&bad, 3, buf.data(), buf.data(), nullptr);
    struct Case {
        const char* what;
        McuGpdmaTransfer transfer;
        uint32_t bytes;
        const void* source;
        const McuGpdmaNode* next;
        uint32_t flag;
    };
    const Case cases[] = {
        {"a block length of 0 and no item", kBytes, 0, buf.data(), nullptr, kMcuGpdmaFlagUse},
        {"a length that is not a whole beat",
         {2, true, 0, 2, true, 0},
         5,
         buf.data(),
         nullptr,
         kMcuGpdmaFlagUse},
        {"a width of 3", {3, true, 0, 1, true, 0}, 6, buf.data(), nullptr, kMcuGpdmaFlagUse},
        {"a null source", kBytes, 4, nullptr, nullptr, kMcuGpdmaFlagDte},
        {"an item whose block is not a whole beat",
         {2, true, 0, 2, true, 0},
         0,
         buf.data(),
         &bad,
         kMcuGpdmaFlagUle},
    };
    for (const Case& c : cases) {
        mcu_gpdma_channel_reset(7);
        mcu_gpdma_set_transfer(7, &c.transfer);
        mcu_gpdma_set_request(7, 0, McuGpdmaRequestSoftware);
        mcu_gpdma_set_block_length(7, c.bytes);
        mcu_gpdma_set_source(7, c.source);
        mcu_gpdma_set_destination(7, buf.data());
        mcu_gpdma_set_linked_list(7, c.next);
        mcu_gpdma_channel_enable(7);
        wait_queue();
        EXPECT_NE(mcu_gpdma_get_flags(7) & c.flag, 0u) << c.what;
        EXPECT_FALSE(mcu_gpdma_channel_is_enabled(7)) << c.what;
        EXPECT_EQ(gpdma_model_channel(7).bytes, 0u) << c.what;
    }
}

// The block length register keeps 16 bits; an abort keeps the configuration.
TEST_F(GpdmaModel, BlockLengthRegisterWidthAndAbort) {
    mcu_gpdma_channel_reset(4);
    mcu_gpdma_set_block_length(4, 65535);
    EXPECT_EQ(mcu_gpdma_get_block_length(4), 65535u);
    mcu_gpdma_set_block_length(4, 65536 + 10);
    EXPECT_EQ(mcu_gpdma_get_block_length(4), 10u);

    Peripheral p;
    map(p);
    std::array<uint8_t, 4> to{};
    start(4, {1, false, 0, 1, true, 0}, kRxRequest, McuGpdmaRequestSourcePeripheral, 4, &p.rdr,
          to.data());
    mcu_gpdma_set_priority(4, McuGpdmaPriorityHigh);
    arrive(p, {1});
    mcu_gpdma_channel_abort(4);
    EXPECT_FALSE(mcu_gpdma_channel_is_enabled(4));
    arrive(p, {2});
    EXPECT_EQ(to[1], 0) << "aborted: nothing moves";
    const GpdmaModelChannel c = gpdma_model_channel(4);
    EXPECT_EQ(c.request, kRxRequest);
    EXPECT_EQ(c.priority, McuGpdmaPriorityHigh);
    EXPECT_EQ(c.transfer.destination_increment, true);
    on_host_thread([] { gpdma_model_set_request(kRxRequest, false); });
}

// The control channel's view of the channels: how often each was reset (handed out or taken back
// by the firmware's allocator), its request line and side, its interrupts and whether it runs.
TEST_F(GpdmaModel, StatusVerbShowsEachChannelsSetUp) {
    mcu_gpdma_channel_reset(5);
    mcu_gpdma_channel_reset(5);
    mcu_gpdma_set_request(5, 122, McuGpdmaRequestDestinationPeripheral);
    mcu_gpdma_set_interrupts(5, kMcuGpdmaFlagTc);
    mcu_gpdma_channel_reset(6);
    mcu_gpdma_set_request(6, 0, McuGpdmaRequestSoftware);
    std::string one, all, bad;
    on_host_thread([&] {
        sim_control_reset();
        sim_control_register(gpdma_model.verbs);
        SimControlReply r1, r2, r3;
        one = sim_control_execute("gpdma status 5", &r1);
        all = sim_control_execute("gpdma status", &r2);
        bad = sim_control_execute("gpdma status 16", &r3);
        sim_control_reset();
    });
    char tc[16];
    snprintf(tc, sizeof tc, "0x%X", static_cast<unsigned>(kMcuGpdmaFlagTc));
    EXPECT_EQ(one, std::string("ok channel 5 resets 2 request 122 to-peripheral interrupts ") + tc +
                       " enabled 0\n");
    EXPECT_NE(all.find("channel 0 resets 0 request 0 from-peripheral interrupts 0x0 enabled 0\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("channel 6 resets 1 request 0 memory interrupts 0x0 enabled 0\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("channel 15 "), std::string::npos) << all;
    EXPECT_EQ(all.substr(all.size() - 3), "ok\n");
    EXPECT_EQ(bad.rfind("error", 0), 0u) << bad;
}
