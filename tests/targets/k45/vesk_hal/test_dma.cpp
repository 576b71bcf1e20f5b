// The GPDMA channel allocator: the order channels are handed out in, what an allocation and a
// release do to the channel and its interrupt line, and the misuse texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gpdma_model.h>
#include <irq_ctrl.h>
#include <mcu/nvic.h>
#include <mcu/rcc.h>
#include <rcc_model.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_dma.h>
#include <vesk_hal_interrupt.h>

#include "board_test_support.h"

using namespace board_test;

namespace {

class Dma : public ::testing::Test {
  protected:
    void SetUp() override {
        boot_reset_context();
        vesk_hal_bus_init_early();
        vesk_hal_dma_init_early();
    }
    void TearDown() override { end_reset_context(); }
};

uint32_t line_of_channel(uint32_t channel) {
    return channel < 8 ? 29 + channel : 80 + channel - 8;
}

}  // namespace

TEST_F(Dma, ClocksOfBothControllers) {
    EXPECT_TRUE(rcc_model_peek(McuRccRegisterAhb1enr) & (1u << 0)) << "GPDMA1";
    EXPECT_TRUE(rcc_model_peek(McuRccRegisterAhb3enr) & (1u << 9)) << "LPDMA1";
    vesk_hal_dma_deinit_early();
    EXPECT_FALSE(rcc_model_peek(McuRccRegisterAhb1enr) & (1u << 0));
    EXPECT_FALSE(rcc_model_peek(McuRccRegisterAhb3enr) & (1u << 9));
}

// Thirteen allocations: channels 11 down to 0, then none. Each takes its channel afresh: the
// channel's registers are reset and its interrupt line, left enabled and pending by a former
// owner, is disabled and cleared.
TEST_F(Dma, ThirteenAllocationsGiveElevenToZeroThenFail) {
    for (uint32_t ch = 0; ch < 16; ++ch) {
        mcu_nvic_enable(line_of_channel(ch));
        mcu_nvic_set_pending(line_of_channel(ch));
    }
    std::vector<uint32_t> got;
    for (int i = 0; i < 12; ++i) {
        uint32_t channel = 99;
        ASSERT_TRUE(vesk_hal_dma_allocate_gpdma_channel(&channel));
        got.push_back(channel);
        EXPECT_EQ(gpdma_model_channel_resets(channel), 1u);
        const IrqCtrlLine line = irq_ctrl_line(line_of_channel(channel));
        EXPECT_FALSE(line.enabled) << "channel " << channel;
        EXPECT_FALSE(line.pending) << "channel " << channel;
        EXPECT_EQ(vesk_hal_dma_get_gpdma_interrupt_id(channel),
                  VeskHalInterruptIdGPDMA1Channel0 + channel);
    }
    EXPECT_THAT(got, ::testing::ElementsAre(11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    uint32_t channel = 99;
    EXPECT_FALSE(vesk_hal_dma_allocate_gpdma_channel(&channel));
    EXPECT_EQ(channel, 99u);
    for (uint32_t ch = 12; ch < 16; ++ch) {
        EXPECT_EQ(gpdma_model_channel_resets(ch), 0u) << "never handed out";
        EXPECT_TRUE(irq_ctrl_line(line_of_channel(ch)).enabled) << "left alone";
    }
    for (uint32_t ch : got) vesk_hal_dma_free_gpdma_channel(ch);  // the allocator is the process's
}

// A freed channel is reset, loses its handler, and is the next one handed out.
TEST_F(Dma, FreedChannelComesBack) {
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_TRUE(vesk_hal_dma_allocate_gpdma_channel(&a));
    ASSERT_TRUE(vesk_hal_dma_allocate_gpdma_channel(&b));
    vesk_hal_interrupt_set_isr(
        vesk_hal_dma_get_gpdma_interrupt_id(a), [](void*) {}, nullptr);
    EXPECT_TRUE(irq_ctrl_line(line_of_channel(a)).enabled);
    vesk_hal_dma_free_gpdma_channel(a);
    EXPECT_EQ(gpdma_model_channel_resets(a), 2u);
    EXPECT_FALSE(irq_ctrl_line(line_of_channel(a)).enabled);
    ASSERT_TRUE(vesk_hal_dma_allocate_gpdma_channel(&c));
    EXPECT_EQ(c, a);
    EXPECT_EQ(b, 10u);
    // Its slot is free again: a new owner attaches without a crash.
    vesk_hal_interrupt_set_isr(
        vesk_hal_dma_get_gpdma_interrupt_id(c), [](void*) {}, nullptr);
    vesk_hal_dma_free_gpdma_channel(b);
    vesk_hal_dma_free_gpdma_channel(c);
}

struct MisuseCase {
    const char* label;
    void (*misuse)();
    const char* text;
};

class DmaDeathTest : public ::testing::TestWithParam<MisuseCase> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(DmaDeathTest, MisuseCrashesWithItsText) {
    const MisuseCase c = GetParam();
    EXPECT_EXIT(
        {
            boot_reset_context();
            vesk_hal_bus_init_early();
            vesk_hal_dma_init_early();
            c.misuse();
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode), c.text)
        << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DmaDeathTest,
    ::testing::Values(MisuseCase{"channel 16", [] { vesk_hal_dma_get_gpdma_interrupt_id(16); },
                                 "Invalid GPDMA channel"},
                      MisuseCase{"a free channel", [] { vesk_hal_dma_get_gpdma_interrupt_id(3); },
                                 "GPDMA channel is not allocated"},
                      MisuseCase{"freeing a free channel",
                                 [] { vesk_hal_dma_free_gpdma_channel(11); },
                                 "GPDMA channel is not allocated"},
                      MisuseCase{"the invalid-argument crash",
                                 [] { vesk_hal_dma_invalid_argument_crash(); },
                                 "Invalid argument"}));
