// The front display's supply line on the pin model: the firmware releases it high or pulls it
// low, reads it, and its callback sees both edges when something else on the board pulls it.
#include <gtest/gtest.h>

#include <atomic>

#include <gpio_model.h>
#include <vesk/core/kernel.h>
#include <vesk_hal_display_power.h>
#include <vesk_hal_resources.h>

#include "board_test_support.h"
#include "hal_test_support.h"

using board_test::on_host_thread;

namespace {

constexpr GpioModelPin kPin = gpio_model_pin('B', 12);
std::atomic<int> g_calls{0};
std::atomic<int> g_low_calls{0};

void on_edge(void*) {
    ++g_calls;
    if (!vesk_hal_display_power_pin_read()) ++g_low_calls;
}

void drive(GpioModelDrive d) {
    on_host_thread([d] { gpio_model_drive(gpio_model_add_driver("front-display"), kPin, d); });
}

}  // namespace

// Set up, the line is released high; the firmware pulls it low and lets it go; its callback sees
// the edges the firmware makes and those something else on the board makes, none of the set-up
// itself, and none while closed.
TEST(DisplayPowerPin, DrivesReadsAndSeesBothEdges) {
    g_calls = g_low_calls = 0;
    static bool after_init, after_disable, after_enable, pulled_low, released;
    static GpioModelPinState st;
    static int calls_at_attach, calls_own, calls_outside, calls_closed;
    vesk_test::run_on_hal([] {
        vesk_hal_display_power_pin_init();
        st = gpio_model_pin_state(kPin);
        after_init = vesk_hal_display_power_pin_read();
        vesk_hal_display_power_pin_attach_callback(on_edge, nullptr);
        vesk_delay_ms(2);
        calls_at_attach = g_calls;

        vesk_hal_display_power_disable();
        vesk_delay_ms(2);
        after_disable = vesk_hal_display_power_pin_read();
        vesk_hal_display_power_enable();
        vesk_delay_ms(2);
        after_enable = vesk_hal_display_power_pin_read();
        calls_own = g_calls;

        drive(GpioModelDriveLow);
        vesk_delay_ms(2);
        pulled_low = !vesk_hal_display_power_pin_read();
        drive(GpioModelDriveRelease);
        vesk_delay_ms(2);
        released = vesk_hal_display_power_pin_read();
        calls_outside = g_calls;

        vesk_hal_display_power_pin_interrupt_disable();
        drive(GpioModelDriveLow);
        drive(GpioModelDriveRelease);
        vesk_delay_ms(2);
        calls_closed = g_calls;
        vesk_hal_display_power_pin_interrupt_enable();
        vesk_hal_gpio_remove_int_callback(&gpio_front_display_power_en);
    });
    EXPECT_EQ(st.mode, McuGpioModeOutput);
    EXPECT_TRUE(st.open_drain);
    EXPECT_EQ(st.pull, McuGpioPullUp);
    EXPECT_TRUE(after_init);
    EXPECT_FALSE(after_disable);
    EXPECT_TRUE(after_enable);
    EXPECT_TRUE(pulled_low);
    EXPECT_TRUE(released);
    EXPECT_EQ(calls_at_attach, 0);
    EXPECT_EQ(calls_own, 2);
    EXPECT_EQ(calls_outside, 4);
    EXPECT_EQ(calls_closed, 4);
    EXPECT_EQ(g_low_calls, 2);  // each falling edge's callback reads the line low
}
