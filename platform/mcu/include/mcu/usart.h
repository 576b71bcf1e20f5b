// Port of the USART/UART peripherals, as far as a transmit-only port (the log port) needs it:
// enable with a frame of 8 data bits, no parity, 1 stop bit at a baud rate, the transmit FIFO's
// room flag and data register, the transmission-complete flag. The serial driver of the
// hardware layer extends this port with receive, flow control and DMA.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    McuUsart1 = 0,
    McuUsart2 = 1,
    McuUsart3 = 2,
    McuUart4 = 3,
    McuUart5 = 4,
    McuUsart6 = 5,
    McuUsartCount = 6,
} McuUsart;

// Kernel clock and bus clock on, 8N1 at `baud_rate`, transmitter and receiver on, port enabled.
void mcu_usart_enable(McuUsart port, uint32_t baud_rate);
// Port disabled, transmitter and receiver off, bus clock off.
void mcu_usart_disable(McuUsart port);
bool mcu_usart_is_enabled(McuUsart port);
// ISR.TXFNF: the transmit FIFO takes another byte.
bool mcu_usart_tx_fifo_not_full(McuUsart port);
// TDR: queues one byte for transmission.
void mcu_usart_tx_write(McuUsart port, uint8_t byte);
// ISR.TC: everything written has left the shift register.
bool mcu_usart_tx_complete(McuUsart port);
