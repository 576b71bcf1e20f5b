/*
 * Brings up the USB high-speed controller and its PHY in a single pass: first the PHY's kernel
 * clock and the DM/DP pins, then the controller and PHY bus clocks, then the PHY's reference,
 * supply, power, booster and enable settings, and last VBUS sensing off with the session forced.
 * The interrupt is attached separately through vesk_hal_usb_set_irq.
 */
#include "vesk_hal_usb.h"

#include <mcu/usb.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_resources.h"

void vesk_hal_usb_init(void) {
    mcu_usb_set_phy_kernel_clock(McuUsbPhyClockHse);
    vesk_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn10);
    vesk_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn10);
    vesk_hal_bus_enable(VeskHalBusOTG_HS);
    vesk_hal_bus_enable(VeskHalBusUSBPHY);
    mcu_usb_set_phy_reference(McuUsbPhyReference16Mhz);
    mcu_usb_set_supply_valid(true);
    mcu_usb_set_power_enabled(true);
    mcu_usb_set_booster_enabled(true);
    mcu_usb_set_phy_enabled(true);
    mcu_usb_set_vbus_sensing(false);
    mcu_usb_set_session_override(true, true);
}

void vesk_hal_usb_set_irq(VeskHalInterruptISR isr, void* context) {
    vesk_hal_interrupt_set_isr_ex(VeskHalInterruptIdUSBHS, VeskHalInterruptPriorityNormal, isr,
                                  context);
}
