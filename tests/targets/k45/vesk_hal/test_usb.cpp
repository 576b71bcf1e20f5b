// The USB hardware set-up on the USB set-up model: the PHY's clocks and supply, the pins, the
// forced session, and the interrupt slot.
#include <gtest/gtest.h>

#include <gpio_model.h>
#include <mcu/nvic.h>
#include <usb_model.h>
#include <vesk_hal_usb.h>

#include "hal_test_support.h"

TEST(UsbHardware, SetUpAndInterruptSlot) {
    // The lambda captures nothing, so what it reads on the hardware layer's side is kept in
    // statics and checked after run_on_hal returns.
    static UsbModelState usb;
    static GpioModelPinState dm, dp;
    static bool line_enabled, line_disabled_after;
    vesk_test::run_on_hal([] {
        vesk_hal_usb_init();
        usb = usb_model_state();
        dm = gpio_model_pin_state(gpio_model_pin('A', 11));
        dp = gpio_model_pin_state(gpio_model_pin('A', 12));
        // Installing a handler must enable the NVIC line that the interrupt module maps
        // VeskHalInterruptIdUSBHS to, and installing a null handler must disable it again.
        vesk_hal_usb_set_irq([](void*) {}, nullptr);
        line_enabled = mcu_nvic_is_enabled(vesk_hal_interrupt_get_line(VeskHalInterruptIdUSBHS));
        vesk_hal_usb_set_irq(nullptr, nullptr);
        line_disabled_after =
            !mcu_nvic_is_enabled(vesk_hal_interrupt_get_line(VeskHalInterruptIdUSBHS));
    });
    EXPECT_EQ(usb.phy_kernel_clock, McuUsbPhyClockHse);
    EXPECT_EQ(usb.phy_reference, McuUsbPhyReference16Mhz);
    EXPECT_TRUE(usb.phy_enabled);
    EXPECT_TRUE(usb.supply_valid);
    EXPECT_TRUE(usb.power_enabled);
    EXPECT_TRUE(usb.booster_enabled);
    // VBUS sensing is off and the override forces the session valid, so the session stands without
    // sensing VBUS.
    EXPECT_FALSE(usb.vbus_sensing);
    EXPECT_TRUE(usb.session_override);
    EXPECT_TRUE(usb.session_valid);
    // D- (A11) and D+ (A12) must both be in alternate function 10 at speed 2.
    for (const GpioModelPinState& p : {dm, dp}) {
        EXPECT_EQ(p.mode, McuGpioModeAlternate);
        EXPECT_EQ(p.alternate, 10);
        EXPECT_EQ(p.speed, 2);
    }
    EXPECT_TRUE(line_enabled);
    EXPECT_TRUE(line_disabled_after);
}
