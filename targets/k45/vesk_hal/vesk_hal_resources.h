// Pin resources: the pin object of every board signal, and the start-up of the GPIO port clocks
// and the EXTI interrupt lines (its steps in the start-up orders of the hardware layer,
// vesk_hal.h).
#pragma once

#include "vesk_hal_gpio.h"

constexpr GpioPin vesk_hal_resources_pin(McuGpioPort* port, uint32_t number) {
    return GpioPin{port, static_cast<uint16_t>(1u << number)};
}

// Log serial port (USART6).
inline constexpr GpioPin gpio_log_usart_tx = vesk_hal_resources_pin(&mcu_gpio_c, 3);
inline constexpr GpioPin gpio_log_usart_rx = vesk_hal_resources_pin(&mcu_gpio_c, 2);
// Co-processor link serial port (USART1) and its hardware flow control.
inline constexpr GpioPin gpio_usart1_tx = vesk_hal_resources_pin(&mcu_gpio_b, 6);
inline constexpr GpioPin gpio_usart1_rx = vesk_hal_resources_pin(&mcu_gpio_b, 7);
inline constexpr GpioPin gpio_usart1_rts = vesk_hal_resources_pin(&mcu_gpio_b, 3);
inline constexpr GpioPin gpio_usart1_cts = vesk_hal_resources_pin(&mcu_gpio_b, 4);
// Co-processor bootloader serial port (USART2).
inline constexpr GpioPin gpio_usart2_tx = vesk_hal_resources_pin(&mcu_gpio_a, 2);
inline constexpr GpioPin gpio_usart2_rx = vesk_hal_resources_pin(&mcu_gpio_a, 3);
// Co-processor reset, boot strap (low during reset: its ROM bootloader) and interrupt request
// (falling edge).
inline constexpr GpioPin gpio_917_rst = vesk_hal_resources_pin(&mcu_gpio_a, 4);
inline constexpr GpioPin gpio_917_swo = vesk_hal_resources_pin(&mcu_gpio_c, 7);
inline constexpr GpioPin gpio_917_irq = vesk_hal_resources_pin(&mcu_gpio_a, 0);
// Charger interrupt (falling edge).
inline constexpr GpioPin gpio_bq25798_irq = vesk_hal_resources_pin(&mcu_gpio_c, 6);
// SD/eMMC data, clock and command.
inline constexpr GpioPin gpio_sd_card_d0 = vesk_hal_resources_pin(&mcu_gpio_c, 8);
inline constexpr GpioPin gpio_sd_card_d1 = vesk_hal_resources_pin(&mcu_gpio_c, 9);
inline constexpr GpioPin gpio_sd_card_d2 = vesk_hal_resources_pin(&mcu_gpio_c, 10);
inline constexpr GpioPin gpio_sd_card_d3 = vesk_hal_resources_pin(&mcu_gpio_c, 11);
inline constexpr GpioPin gpio_sd_card_ck = vesk_hal_resources_pin(&mcu_gpio_c, 12);
inline constexpr GpioPin gpio_sd_card_cmd = vesk_hal_resources_pin(&mcu_gpio_d, 2);
// USB.
inline constexpr GpioPin gpio_usb_dm = vesk_hal_resources_pin(&mcu_gpio_a, 11);
inline constexpr GpioPin gpio_usb_dp = vesk_hal_resources_pin(&mcu_gpio_a, 12);
// USB-C configuration channels.
inline constexpr GpioPin gpio_ucpd_cc1 = vesk_hal_resources_pin(&mcu_gpio_a, 15);
inline constexpr GpioPin gpio_ucpd_cc2 = vesk_hal_resources_pin(&mcu_gpio_b, 15);
// Back OLED: SPI clock and data, chip select, data/command, frame signal, panel supply.
inline constexpr GpioPin gpio_back_display_spi_sclk = vesk_hal_resources_pin(&mcu_gpio_a, 5);
inline constexpr GpioPin gpio_back_display_spi_sdin = vesk_hal_resources_pin(&mcu_gpio_a, 7);
inline constexpr GpioPin gpio_back_display_cs = vesk_hal_resources_pin(&mcu_gpio_a, 6);
inline constexpr GpioPin gpio_back_display_dc = vesk_hal_resources_pin(&mcu_gpio_c, 4);
inline constexpr GpioPin gpio_back_display_fr = vesk_hal_resources_pin(&mcu_gpio_c, 5);
inline constexpr GpioPin gpio_back_display_vcc_en = vesk_hal_resources_pin(&mcu_gpio_c, 0);
// I2C bus 1 (charger, light sensor).
inline constexpr GpioPin gpio_i2c_scl = vesk_hal_resources_pin(&mcu_gpio_b, 8);
inline constexpr GpioPin gpio_i2c_sda = vesk_hal_resources_pin(&mcu_gpio_b, 9);
// Front LED matrix: supply, the drivers' data clock, data and latch (OCTOSPI), grey-scale clock,
// and the row-scan shift register.
inline constexpr GpioPin gpio_front_display_power_en = vesk_hal_resources_pin(&mcu_gpio_b, 12);
inline constexpr GpioPin gpio_front_display_dclk_ospi_clk = vesk_hal_resources_pin(&mcu_gpio_b, 10);
inline constexpr GpioPin gpio_front_display_sdi_ospi_d0 = vesk_hal_resources_pin(&mcu_gpio_b, 1);
inline constexpr GpioPin gpio_front_display_le_ospi_d1 = vesk_hal_resources_pin(&mcu_gpio_b, 0);
inline constexpr GpioPin gpio_front_display_gclk = vesk_hal_resources_pin(&mcu_gpio_b, 2);
inline constexpr GpioPin gpio_front_display_scan_clk = vesk_hal_resources_pin(&mcu_gpio_b, 13);
inline constexpr GpioPin gpio_front_display_scan_sdi = vesk_hal_resources_pin(&mcu_gpio_c, 1);
inline constexpr GpioPin gpio_front_display_scan_latch = vesk_hal_resources_pin(&mcu_gpio_a, 1);
// Audio serial clock, frame sync and data (SAI1), and the amplifier's enable and mode pulses.
inline constexpr GpioPin gpio_i2s_sck = vesk_hal_resources_pin(&mcu_gpio_a, 8);
inline constexpr GpioPin gpio_i2s_fs = vesk_hal_resources_pin(&mcu_gpio_a, 9);
inline constexpr GpioPin gpio_i2s_sd = vesk_hal_resources_pin(&mcu_gpio_a, 10);
inline constexpr GpioPin gpio_audio_en = vesk_hal_resources_pin(&mcu_gpio_h, 3);

// The clocks of GPIO ports A to J, then the sixteen EXTI lines (interrupt lines 11 to 26) at
// controller priority 10, enabled.
void vesk_hal_resources_init_early(void);
// The clocks of ports A to J off.
void vesk_hal_resources_deinit_early(void);
