// Port of the USB high-speed controller's set-up: the PHY's kernel clock (RCC CCIPR2 OTGHSSEL)
// and reference-clock selection (SYSCFG OTGHSPHYCR CLKSEL), the PHY enable (OTGHSPHYCR EN), the
// USB supply in the power controller (SVMCR USV: VDDUSB valid; VOSR USBPWREN and USBBOOSTEN), and
// the controller's VBUS sensing (GCCFG VBDEN) and B-session override (GOTGCTL BVALOEN, BVALOVAL).
// The device stack drives the controller itself; this port covers only what comes before it.
#pragma once

#include <stdint.h>

// RCC CCIPR2.OTGHSSEL: the PHY's kernel clock.
typedef enum : uint8_t {
    McuUsbPhyClockHse = 0,
    McuUsbPhyClockPll1P = 1,
    McuUsbPhyClockHseDiv2 = 2,
    McuUsbPhyClockPll1PDiv2 = 3,
} McuUsbPhyClock;
void mcu_usb_set_phy_kernel_clock(McuUsbPhyClock clock);

// SYSCFG OTGHSPHYCR.CLKSEL: the frequency of the PHY's reference clock.
typedef enum : uint8_t {
    McuUsbPhyReference16Mhz = 3,
    McuUsbPhyReference19_2Mhz = 8,
    McuUsbPhyReference20Mhz = 9,
    McuUsbPhyReference24Mhz = 10,
    McuUsbPhyReference26Mhz = 14,
    McuUsbPhyReference32Mhz = 11,
} McuUsbPhyReference;
void mcu_usb_set_phy_reference(McuUsbPhyReference reference);
// OTGHSPHYCR.EN.
void mcu_usb_set_phy_enabled(bool enabled);

// PWR SVMCR.USV, VOSR.USBPWREN, VOSR.USBBOOSTEN.
void mcu_usb_set_supply_valid(bool valid);
void mcu_usb_set_power_enabled(bool enabled);
void mcu_usb_set_booster_enabled(bool enabled);

// GCCFG.VBDEN: the controller senses VBUS. GOTGCTL.BVALOEN and BVALOVAL: the B-session valid
// signal taken from the override, and its value.
void mcu_usb_set_vbus_sensing(bool enabled);
void mcu_usb_set_session_override(bool enabled, bool valid);
