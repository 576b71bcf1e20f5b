// The I2C controller and bus model on their own, driven through the port as the reference manual's
// master flow has it (program CR2, move bytes on TXIS / RXNE, wait for TC, TCR or STOPF), with the
// register-file target as the chip models use it: writes and reads through the register pointer,
// a read after a repeated start, the hooks, reload chunks, no-acknowledge with its automatic stop,
// a stuck line, unconnected pins, the SCL period and the control verb.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gpio_model.h>
#include <i2c_model.h>
#include <i2c_register_file.h>
#include <mcu/gpio.h>
#include <mcu/i2c.h>
#include <mcu/rcc.h>
#include <sim_control.h>
#include <sim_time.h>

#include "board_test_support.h"

using board_test::on_host_thread;
using ::testing::HasSubstr;

namespace {

constexpr uint8_t kChip = 0x6B;
constexpr uint32_t kGpioB = 1u << 1;    // AHB2ENR1
constexpr uint32_t kI2c1 = 1u << 21;    // APB1ENR1
constexpr uint32_t kFast = 0x00000303;  // SCL: 8 periods of the 4 MHz reset clock, 2 µs
constexpr uint64_t kWaitNs = 50000000;

// The reset context with port B's and I2C1's clocks on, both lines on the controller.
void boot_controller(bool connect = true) {
    board_test::boot_reset_context(false);
    mcu_rcc_write(McuRccRegisterAhb2enr1, mcu_rcc_read(McuRccRegisterAhb2enr1) | kGpioB);
    mcu_rcc_write(McuRccRegisterApb1enr1, mcu_rcc_read(McuRccRegisterApb1enr1) | kI2c1);
    if (connect) {
        for (uint32_t n : {8u, 9u}) {
            mcu_gpio_set_open_drain(&mcu_gpio_b, n, true);
            mcu_gpio_set_alternate(&mcu_gpio_b, n, 4);
            mcu_gpio_set_mode(&mcu_gpio_b, n, McuGpioModeAlternate);
        }
    }
    mcu_i2c_set_timing(McuI2c1, kFast);
    mcu_i2c_set_enabled(McuI2c1, true);
}

// Polls until one of `flags` is set (or the wait ends); the status then.
uint32_t wait_for(uint32_t flags) {
    const uint64_t end = sim_time_ns() + kWaitNs;
    uint32_t isr = 0;
    do {
        isr = mcu_i2c_read_isr(McuI2c1);
    } while (!(isr & flags) && sim_time_ns() < end);
    return isr;
}

uint32_t cr2_of(uint8_t address, bool read, size_t n, uint32_t extra) {
    return (uint32_t{address} << 1) | (read ? kMcuI2cCr2RdWrn : 0) |
           (static_cast<uint32_t>(n) << kMcuI2cCr2NbytesShift) | extra;
}

uint32_t g_last_isr = 0;  // the status a write ended with, before its flags were cleared

// A write of `bytes`; false at a no-acknowledge, after the controller's own stop, with the flags
// cleared. `end`: kMcuI2cCr2Autoend or 0 (TC).
bool write(uint8_t address, const std::vector<uint8_t>& bytes, uint32_t end = kMcuI2cCr2Autoend) {
    mcu_i2c_handle_transfer(McuI2c1, cr2_of(address, false, bytes.size(), kMcuI2cCr2Start | end));
    bool refused = false;
    for (uint8_t b : bytes) {
        if (!(wait_for(kMcuI2cIsrTxis | kMcuI2cIsrNackf) & kMcuI2cIsrTxis)) {
            refused = true;
            break;
        }
        mcu_i2c_write_data(McuI2c1, b);
    }
    g_last_isr = wait_for(end && !refused ? kMcuI2cIsrStopf
                                          : kMcuI2cIsrTc | kMcuI2cIsrNackf | kMcuI2cIsrStopf);
    if (g_last_isr & kMcuI2cIsrNackf) g_last_isr = wait_for(kMcuI2cIsrStopf);
    mcu_i2c_clear_stop_flag(McuI2c1);
    mcu_i2c_clear_nack_flag(McuI2c1);
    mcu_i2c_flush_tx(McuI2c1);
    return !(g_last_isr & kMcuI2cIsrNackf);
}

std::vector<uint8_t> read(uint8_t address, size_t n) {
    std::vector<uint8_t> out;
    mcu_i2c_handle_transfer(McuI2c1, cr2_of(address, true, n, kMcuI2cCr2Start | kMcuI2cCr2Autoend));
    for (size_t i = 0; i < n; ++i) {
        if (!(wait_for(kMcuI2cIsrRxne) & kMcuI2cIsrRxne)) break;
        out.push_back(mcu_i2c_read_data(McuI2c1));
    }
    wait_for(kMcuI2cIsrStopf);
    mcu_i2c_clear_stop_flag(McuI2c1);
    return out;
}

struct Chip {
    uint8_t registers[16] = {};
    I2cRegisterFile file{nullptr, 0};
};

class I2cModel : public ::testing::Test {
  protected:
    void SetUp() override {
        chip_.file = I2cRegisterFile{chip_.registers, sizeof chip_.registers};
        ASSERT_TRUE(i2c_register_file_attach(McuI2c1, kChip, "chip", &chip_.file));
    }
    void TearDown() override {
        i2c_model_detach(McuI2c1, kChip);
        board_test::end_reset_context();
    }
    Chip chip_;
};

}  // namespace

// Writes go to the registers from the pointer on, wrapping at the file's end; a read after a write
// that ends in a repeated start begins at that write's pointer.
TEST_F(I2cModel, RegisterFileWritesAndReads) {
    boot_controller();
    ASSERT_TRUE(write(kChip, {0x03, 0xAA, 0xBB}));
    EXPECT_EQ(chip_.registers[3], 0xAA);
    EXPECT_EQ(chip_.registers[4], 0xBB);
    ASSERT_TRUE(write(kChip, {0x0F, 0x01, 0x02}));
    EXPECT_EQ(chip_.registers[15], 0x01);
    EXPECT_EQ(chip_.registers[0], 0x02);
    ASSERT_TRUE(write(kChip, {0x03}, 0));  // software end: TC, the bus held
    EXPECT_TRUE(mcu_i2c_read_isr(McuI2c1) & kMcuI2cIsrBusy);
    EXPECT_EQ(read(kChip, 2), (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_FALSE(mcu_i2c_read_isr(McuI2c1) & kMcuI2cIsrBusy);
    // A register address the file does not have is not acknowledged.
    EXPECT_FALSE(write(kChip, {0x10, 0x00}));
}

// The hooks: a computed, clear-on-read register; a read-only register refusing writes.
TEST_F(I2cModel, RegisterFileHooks) {
    chip_.registers[2] = 0x81;
    chip_.file.read = [](void* context, uint8_t reg, uint8_t stored) {
        if (reg == 2) static_cast<uint8_t*>(context)[2] = 0;  // flags clear on read
        return stored;
    };
    chip_.file.write = [](void* context, uint8_t reg, uint8_t value) {
        if (reg == 5) return false;
        static_cast<uint8_t*>(context)[reg] = value;
        return true;
    };
    chip_.file.context = chip_.registers;
    boot_controller();
    ASSERT_TRUE(write(kChip, {0x02}, 0));
    EXPECT_EQ(read(kChip, 1), std::vector<uint8_t>{0x81});
    ASSERT_TRUE(write(kChip, {0x02}, 0));
    EXPECT_EQ(read(kChip, 1), std::vector<uint8_t>{0x00});
    EXPECT_FALSE(write(kChip, {0x05, 0x12}));
    EXPECT_TRUE(write(kChip, {0x06, 0x34}));
    EXPECT_EQ(chip_.registers[6], 0x34);
}

// With reload, the controller stops after NBYTES with TCR and goes on, with no new start, when
// NBYTES is programmed again.
TEST_F(I2cModel, ReloadContinuesTheTransfer) {
    boot_controller();
    mcu_i2c_handle_transfer(McuI2c1, cr2_of(kChip, false, 2, kMcuI2cCr2Start | kMcuI2cCr2Reload));
    for (uint8_t b : {0x07, 0x11}) {
        ASSERT_TRUE(wait_for(kMcuI2cIsrTxis) & kMcuI2cIsrTxis);
        mcu_i2c_write_data(McuI2c1, b);
    }
    EXPECT_TRUE(wait_for(kMcuI2cIsrTcr) & kMcuI2cIsrTcr);
    mcu_i2c_handle_transfer(McuI2c1, cr2_of(kChip, false, 1, kMcuI2cCr2Autoend));
    ASSERT_TRUE(wait_for(kMcuI2cIsrTxis) & kMcuI2cIsrTxis);
    mcu_i2c_write_data(McuI2c1, 0x22);
    EXPECT_TRUE(wait_for(kMcuI2cIsrStopf) & kMcuI2cIsrStopf);
    EXPECT_EQ(chip_.registers[7], 0x11);
    EXPECT_EQ(chip_.registers[8], 0x22);
}

// An address nobody answers, and an injected refusal: NACKF, then the controller's own stop.
TEST_F(I2cModel, NoAcknowledgeThenStop) {
    boot_controller();
    EXPECT_FALSE(write(0x29, {0x00}));
    EXPECT_EQ(g_last_isr & (kMcuI2cIsrNackf | kMcuI2cIsrStopf | kMcuI2cIsrBusy),
              kMcuI2cIsrNackf | kMcuI2cIsrStopf);
    on_host_thread([] { i2c_model_inject_nack(McuI2c1, kChip, I2cModelNackData, 1); });
    EXPECT_FALSE(write(kChip, {0x01, 0x55}));
    EXPECT_EQ(g_last_isr & (kMcuI2cIsrNackf | kMcuI2cIsrStopf | kMcuI2cIsrBusy),
              kMcuI2cIsrNackf | kMcuI2cIsrStopf);
    EXPECT_TRUE(write(kChip, {0x01, 0x66}));  // the refusal was for one transaction
    EXPECT_EQ(chip_.registers[1], 0x66);
}

// A line held low keeps the bus busy and the start waiting; let go, the transfer goes through.
TEST_F(I2cModel, StuckLineHoldsTheStart) {
    boot_controller();
    on_host_thread([] { i2c_model_set_stuck(McuI2c1, true); });
    EXPECT_TRUE(mcu_i2c_read_isr(McuI2c1) & kMcuI2cIsrBusy);
    mcu_i2c_handle_transfer(McuI2c1, cr2_of(kChip, false, 2, kMcuI2cCr2Start | kMcuI2cCr2Autoend));
    mcu_i2c_write_data(McuI2c1, 0x09);
    const uint64_t until = sim_time_ns() + 2000000;
    while (sim_time_ns() < until) {
    }
    EXPECT_FALSE(mcu_i2c_read_isr(McuI2c1) & kMcuI2cIsrTxis);
    on_host_thread([] { i2c_model_set_stuck(McuI2c1, false); });
    ASSERT_TRUE(wait_for(kMcuI2cIsrTxis) & kMcuI2cIsrTxis);
    mcu_i2c_write_data(McuI2c1, 0x5A);
    EXPECT_TRUE(wait_for(kMcuI2cIsrStopf) & kMcuI2cIsrStopf);
    EXPECT_EQ(chip_.registers[9], 0x5A);
}

// Pins not on the controller: the address reaches nobody.
TEST_F(I2cModel, UnconnectedPinsReachNobody) {
    boot_controller(false);
    EXPECT_FALSE(write(kChip, {0x01, 0x02}));
    EXPECT_EQ(chip_.registers[1], 0);
}

// SCL's period from the timing word and the kernel clock (the 4 MHz reset clock here): prescaler
// 1 with 43 high and 138 low steps.
TEST_F(I2cModel, SclPeriodFromTheTimingWord) {
    boot_controller();
    mcu_i2c_set_enabled(McuI2c1, false);
    mcu_i2c_set_timing(McuI2c1, 0x10F02A89);
    EXPECT_EQ(i2c_model_scl_period_ns(McuI2c1), 90500u);
    mcu_i2c_set_enabled(McuI2c1, true);
    mcu_i2c_set_timing(McuI2c1, kFast);  // ignored while the controller is on
    EXPECT_EQ(mcu_i2c_get_timing(McuI2c1), 0x10F02A89u);
}

// The control verb: the targets, the injections, and its errors.
TEST_F(I2cModel, ControlVerb) {
    boot_controller();
    sim_control_reset();
    sim_control_register(i2c_model.verbs);
    std::vector<std::string> replies;
    on_host_thread([&] {
        for (const char* request :
             {"i2c targets", "i2c nack 0x6B data 1", "i2c stretch 0x6B 1 2", "i2c stuck off",
              "i2c nack 0x6B sideways", "i2c stuck maybe", "i2c"}) {
            SimControlReply reply;
            replies.push_back(sim_control_execute(request, &reply));
        }
    });
    ASSERT_EQ(replies.size(), 7u);
    EXPECT_THAT(replies[0], HasSubstr("0x6B chip"));
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(replies[i], "ok\n") << i;
    for (size_t i = 4; i < 7; ++i) EXPECT_THAT(replies[i], HasSubstr("error")) << i;
    sim_control_reset();
    EXPECT_FALSE(write(kChip, {0x01, 0x02}));  // the injected refusal of a data byte
}
