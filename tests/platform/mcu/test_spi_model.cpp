// The SPI controller model on its own, through the port: frames reach the attached device with
// their format once the master transfer starts, the transmit FIFO's room and the end of
// transmission follow the SPI clock, configuration writes wait for the controller to be off, and
// frames with the pins elsewhere reach nobody.
#include <gtest/gtest.h>

#include <vector>

#include <mcu/gpio.h>
#include <mcu/rcc.h>
#include <mcu/spi.h>
#include <sim_time.h>
#include <spi_model.h>

#include "board_test_support.h"

namespace {

constexpr uint32_t kGpioA = 1u << 0;  // AHB2ENR1
constexpr uint32_t kSpi1 = 1u << 12;  // APB2ENR
constexpr uint32_t kMode3 =
    kMcuSpiMaster | kMcuSpiCommSimplexTx | kMcuSpiCpol | kMcuSpiCpha | kMcuSpiSoftwareSlaveSelect;

struct Device {
    std::vector<uint8_t> frames;
    SpiModelFormat format{};
};
Device g_device;

void on_frame(void*, uint8_t byte, const SpiModelFormat* format) {
    g_device.frames.push_back(byte);
    g_device.format = *format;
}
const SpiModelDeviceOps kOps = {on_frame};

void boot_spi(bool connect = true) {
    board_test::boot_reset_context(false);
    mcu_rcc_write(McuRccRegisterAhb2enr1, mcu_rcc_read(McuRccRegisterAhb2enr1) | kGpioA);
    mcu_rcc_write(McuRccRegisterApb2enr, mcu_rcc_read(McuRccRegisterApb2enr) | kSpi1);
    if (connect) {
        for (uint32_t n : {5u, 7u}) {
            mcu_gpio_set_alternate(&mcu_gpio_a, n, 5);
            mcu_gpio_set_mode(&mcu_gpio_a, n, McuGpioModeAlternate);
        }
    }
    g_device = {};
    spi_model_attach(McuSpi1, "device", &kOps, nullptr);
}

class SpiModel : public ::testing::Test {
  protected:
    void TearDown() override {
        spi_model_attach(McuSpi1, nullptr, nullptr, nullptr);
        board_test::end_reset_context();
    }
};

}  // namespace

// Frames written before the start wait in the FIFO; the start sends them, and later frames go at
// once, each handed over with the configured format (the 4 MHz reset clock / 256 here).
TEST_F(SpiModel, FramesReachTheDeviceWithTheirFormat) {
    boot_spi();
    mcu_spi_set_baud_prescaler(McuSpi1, kMcuSpiBaudDiv256);
    mcu_spi_set_cfg2(McuSpi1, kMode3 | kMcuSpiLsbFirst);
    mcu_spi_set_enabled(McuSpi1, true);
    mcu_spi_write_data8(McuSpi1, 0x11);
    mcu_spi_write_data8(McuSpi1, 0x22);
    EXPECT_TRUE(g_device.frames.empty());
    EXPECT_FALSE(mcu_spi_tx_complete(McuSpi1));
    mcu_spi_start_master_transfer(McuSpi1);
    mcu_spi_write_data8(McuSpi1, 0x33);
    EXPECT_EQ(g_device.frames, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    EXPECT_TRUE(g_device.format.cpol);
    EXPECT_TRUE(g_device.format.cpha);
    EXPECT_TRUE(g_device.format.lsb_first);
    EXPECT_EQ(g_device.format.bits, 8);
    EXPECT_EQ(g_device.format.sck_hz, 4000000u / 256);
    EXPECT_EQ(spi_model_frames_sent(McuSpi1), 3u);
}

// At 15.6 kHz a frame takes 512 µs: with 17 frames written the FIFO is full, and transmission
// completes only once the last frame's time has passed.
TEST_F(SpiModel, FifoRoomAndCompletionFollowTheClock) {
    boot_spi();
    mcu_spi_set_baud_prescaler(McuSpi1, kMcuSpiBaudDiv256);
    mcu_spi_set_cfg2(McuSpi1, kMode3);
    mcu_spi_set_enabled(McuSpi1, true);
    mcu_spi_start_master_transfer(McuSpi1);
    const uint64_t start = sim_time_ns();
    for (int i = 0; i < 17; ++i) mcu_spi_write_data8(McuSpi1, static_cast<uint8_t>(i));
    EXPECT_FALSE(mcu_spi_tx_space_available(McuSpi1));
    EXPECT_FALSE(mcu_spi_tx_complete(McuSpi1));
    while (!mcu_spi_tx_complete(McuSpi1)) {
    }
    EXPECT_GE(sim_time_ns() - start, 17u * 512000u);
    EXPECT_TRUE(mcu_spi_tx_space_available(McuSpi1));
}

// The configuration takes writes only while the controller is off.
TEST_F(SpiModel, ConfigurationOnlyWhileOff) {
    boot_spi();
    mcu_spi_set_cfg2(McuSpi1, kMode3);
    mcu_spi_set_enabled(McuSpi1, true);
    mcu_spi_set_cfg2(McuSpi1, kMcuSpiMaster | kMcuSpiCommSimplexTx);
    EXPECT_TRUE(spi_model_format(McuSpi1).cpol);
    mcu_spi_set_enabled(McuSpi1, false);
    mcu_spi_set_cfg2(McuSpi1, kMcuSpiMaster | kMcuSpiCommSimplexTx);
    EXPECT_FALSE(spi_model_format(McuSpi1).cpol);
}

// With the clock and data pins elsewhere, frames reach nobody.
TEST_F(SpiModel, UnconnectedPinsReachNobody) {
    boot_spi(false);
    mcu_spi_set_cfg2(McuSpi1, kMode3);
    mcu_spi_set_enabled(McuSpi1, true);
    mcu_spi_start_master_transfer(McuSpi1);
    mcu_spi_write_data8(McuSpi1, 0x55);
    EXPECT_TRUE(g_device.frames.empty());
}
