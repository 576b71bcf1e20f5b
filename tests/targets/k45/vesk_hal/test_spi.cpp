// SPI bus 1 and the back display's handle on the SPI model: a device that records each frame with
// the chip-select level it saw, the chip select's edges, the preset the controller runs with, the
// pins from init, and the misuse crashes.
#include <gtest/gtest.h>

#include <atomic>

#include <gpio_model.h>
#include <mcu/rcc.h>
#include <spi_model.h>
#include <vesk_hal_spi.h>

#include "hal_test_support.h"

namespace {

constexpr GpioModelPin kCs = gpio_model_pin('A', 6);
VeskHalSpiBusHandle* const kHandle = &vesk_hal_spi_bus_handle_back_display;

struct Frames {
    uint32_t count = 0;
    uint32_t selected = 0;  // frames that arrived with chip select low
    uint8_t last = 0;
    SpiModelFormat format{};
};
Frames g_frames;

void on_frame(void*, uint8_t byte, const SpiModelFormat* format) {
    ++g_frames.count;
    if (!gpio_model_level(kCs)) ++g_frames.selected;
    g_frames.last = byte;
    g_frames.format = *format;
}
const SpiModelDeviceOps kRecorder = {on_frame};

std::atomic<int> g_cs_rises{0}, g_cs_falls{0};
void on_cs_edge(const GpioModelEdge* edge, void*) {
    ++(edge->level ? g_cs_rises : g_cs_falls);
}

class SpiBus : public ::testing::Test {
  protected:
    void SetUp() override {
        g_frames = {};
        board_host_power_on();  // the board's own device attaches once, before the recorder
        spi_model_attach(McuSpi1, "recorder", &kRecorder, nullptr);
        subscription_ = gpio_model_subscribe(kCs, on_cs_edge, nullptr);
    }
    void TearDown() override {
        gpio_model_unsubscribe(subscription_);
        spi_model_attach(McuSpi1, nullptr, nullptr, nullptr);
    }
    GpioModelSubscription subscription_ = 0;
};

using SpiBusDeathTest = SpiBus;

}  // namespace

// The chip select goes low once at acquire and high once at release; every frame of the transfer
// arrives while it is low, clocked as the back display's preset says (mode 3, 8 bits, most
// significant bit first, 160 MHz / 2).
TEST_F(SpiBus, TransferUnderOneChipSelect) {
    static bool cs_high_before, cs_high_after, controller_on_after;
    vesk_test::run_on_hal([] {
        cs_high_before = gpio_model_level(kCs);
        uint8_t bytes[100];
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(i);
        g_cs_rises = g_cs_falls = 0;
        vesk_hal_spi_acquire(kHandle);
        vesk_hal_spi_bus_tx(kHandle, bytes, sizeof bytes, 0);
        vesk_hal_spi_bus_tx(kHandle, bytes, 10, 0);
        vesk_hal_spi_release(kHandle);
        cs_high_after = gpio_model_level(kCs);
        controller_on_after = mcu_spi_is_enabled(McuSpi1);
    });
    EXPECT_TRUE(cs_high_before);
    EXPECT_TRUE(cs_high_after);
    EXPECT_EQ(g_frames.count, 110u);
    EXPECT_EQ(g_frames.selected, 110u);
    EXPECT_EQ(g_frames.last, 9);
    EXPECT_EQ(g_cs_falls, 1);
    EXPECT_EQ(g_cs_rises, 1);
    EXPECT_TRUE(g_frames.format.cpol);
    EXPECT_TRUE(g_frames.format.cpha);
    EXPECT_FALSE(g_frames.format.lsb_first);
    EXPECT_EQ(g_frames.format.bits, 8);
    EXPECT_EQ(g_frames.format.sck_hz, 80000000u);
    EXPECT_FALSE(controller_on_after);
}

// From init the chip select is a push-pull output with pull-up, and the clock and data pins are
// the controller's (alternate function 5, push-pull).
TEST_F(SpiBus, PinsFromInit) {
    static GpioModelPinState cs, sck, mosi;
    vesk_test::run_on_hal([] {
        cs = gpio_model_pin_state(kCs);
        sck = gpio_model_pin_state(gpio_model_pin('A', 5));
        mosi = gpio_model_pin_state(gpio_model_pin('A', 7));
    });
    EXPECT_EQ(cs.mode, McuGpioModeOutput);
    EXPECT_FALSE(cs.open_drain);
    EXPECT_EQ(cs.pull, McuGpioPullUp);
    EXPECT_TRUE(cs.output);
    for (const GpioModelPinState& p : {sck, mosi}) {
        EXPECT_EQ(p.mode, McuGpioModeAlternate);
        EXPECT_EQ(p.alternate, 5);
        EXPECT_FALSE(p.open_drain);
        EXPECT_EQ(p.pull, McuGpioPullNone);
    }
}

// Misuse crashes. The fixture's board runs threads, so each death runs in a fresh process.
TEST_F(SpiBusDeathTest, MisuseCrashes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Row {
        const char* name;
        void (*call)();
    };
    static const Row rows[] = {
        {"transmit without holding",
         [] {
             const uint8_t b = 0;
             vesk_hal_spi_bus_tx(kHandle, &b, 1, 0);
         }},
        {"release without holding", [] { vesk_hal_spi_release(kHandle); }},
        {"acquire twice",
         [] {
             vesk_hal_spi_acquire(kHandle);
             vesk_hal_spi_acquire(kHandle);
         }},
        {"null buffer",
         [] {
             vesk_hal_spi_acquire(kHandle);
             vesk_hal_spi_bus_tx(kHandle, nullptr, 1, 0);
         }},
        {"empty transmit",
         [] {
             const uint8_t b = 0;
             vesk_hal_spi_acquire(kHandle);
             vesk_hal_spi_bus_tx(kHandle, &b, 0, 0);
         }},
        {"null handle", [] { vesk_hal_spi_acquire(nullptr); }},
        {"null bus", [] { vesk_hal_spi_bus_init(nullptr); }},
    };
    for (const Row& r : rows) {
        static void (*call)();
        call = r.call;
        EXPECT_EXIT(
            {
                vesk_test::FirmwareConfig config = vesk_test::virtual_time();
                config.log_to_stderr = true;
                vesk_test::run_on_hal([] { call(); }, config);
            },
            ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed")
            << r.name;
    }
}
