// Port of the USART/UART peripherals: the control registers by field (enable, directions, frame
// format, oversampling, FIFO mode and thresholds, flow control, auto-baud, interrupt and DMA
// request enables), the baud-rate and prescaler registers, the status flags with their clear and
// request registers, and the data registers, whose addresses the DMA transfers use.
//
// The frame format, oversampling, prescaler, baud register and auto-baud mode take a write only
// while the port is disabled (UE clear), as on the chip; the directions, the interrupt and DMA
// request enables change at any time.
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

// CR1.UE: the port enabled.
void mcu_usart_set_enabled(McuUsart port, bool enabled);
bool mcu_usart_is_enabled(McuUsart port);
// CR1.TE and CR1.RE in one atomic read-modify-write.
void mcu_usart_set_direction(McuUsart port, bool transmitter, bool receiver);

// CR1.M1:M0: the word length, parity bit included.
typedef enum : uint8_t {
    McuUsartWordLength7 = 0,
    McuUsartWordLength8 = 1,
    McuUsartWordLength9 = 2,
} McuUsartWordLength;
void mcu_usart_set_word_length(McuUsart port, McuUsartWordLength length);
// CR1.PCE and CR1.PS.
typedef enum : uint8_t {
    McuUsartParityNone = 0,
    McuUsartParityEven = 1,
    McuUsartParityOdd = 2,
} McuUsartParity;
void mcu_usart_set_parity(McuUsart port, McuUsartParity parity);
// CR2.STOP, in the register's encoding.
typedef enum : uint8_t {
    McuUsartStopBits1 = 0,
    McuUsartStopBits0_5 = 1,
    McuUsartStopBits2 = 2,
    McuUsartStopBits1_5 = 3,
} McuUsartStopBits;
void mcu_usart_set_stop_bits(McuUsart port, McuUsartStopBits stop_bits);

// CR1.OVER8: oversampling by 8 (set) or by 16.
void mcu_usart_set_oversampling_by_8(McuUsart port, bool by_8);
bool mcu_usart_get_oversampling_by_8(McuUsart port);
// PRESC: the kernel clock's divider, as an index into kMcuUsartPrescalerDividers (0-11).
constexpr uint32_t kMcuUsartPrescalerDividers[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
constexpr uint32_t kMcuUsartPrescalerCount = 12;
void mcu_usart_set_prescaler(McuUsart port, uint32_t prescaler);
uint32_t mcu_usart_get_prescaler(McuUsart port);
// BRR: by 16 the divider itself; by 8 bits 15-4 of the divider, bit 3 clear and bits 3-1 of the
// divider in bits 2-0. At least 16.
void mcu_usart_set_baud_register(McuUsart port, uint32_t value);
uint32_t mcu_usart_get_baud_register(McuUsart port);

// CR1.FIFOEN: the 8-deep transmit and receive FIFOs (without: one data register each way).
void mcu_usart_set_fifo_enabled(McuUsart port, bool enabled);
// CR3.TXFTCFG and CR3.RXFTCFG: the FIFO thresholds, 0 (1/8 of the depth) to 5 (empty / full).
void mcu_usart_set_fifo_thresholds(McuUsart port, uint32_t tx, uint32_t rx);
// CR3.RTSE and CR3.CTSE: the receiver holds the peer through RTS while it has no room; the
// transmitter starts a frame only while the peer asserts CTS.
void mcu_usart_set_flow_control(McuUsart port, bool rts, bool cts);

// CR2.ABREN and CR2.ABRMOD: auto-baud detection on the next frame received, with the frame the
// mode measures.
typedef enum : uint8_t {
    McuUsartAutoBaudStartBit = 0,     // a frame starting with a 1 bit: the start bit's length
    McuUsartAutoBaudFallingEdge = 1,  // a frame starting with 10: falling edge to falling edge
    McuUsartAutoBaud0x7F = 2,         // the frame 0x7F
    McuUsartAutoBaud0x55 = 3,         // the frame 0x55
} McuUsartAutoBaudMode;
void mcu_usart_set_auto_baud(McuUsart port, bool enabled, McuUsartAutoBaudMode mode);

// Interrupt enables: CR1.RXFNEIE (receive FIFO not empty, and overrun) and CR3.EIE (framing,
// noise and overrun errors).
void mcu_usart_set_rx_interrupt(McuUsart port, bool enabled);
void mcu_usart_set_error_interrupt(McuUsart port, bool enabled);
// CR3.DMAT and CR3.DMAR: the transmit request (while the transmit FIFO has room) and the receive
// request (while the receive FIFO holds data) to the DMA controller.
void mcu_usart_set_tx_dma(McuUsart port, bool enabled);
void mcu_usart_set_rx_dma(McuUsart port, bool enabled);

// ISR: the status flags.
constexpr uint32_t kMcuUsartIsrPe = 1u << 0;      // parity error
constexpr uint32_t kMcuUsartIsrFe = 1u << 1;      // framing error
constexpr uint32_t kMcuUsartIsrNe = 1u << 2;      // noise
constexpr uint32_t kMcuUsartIsrOre = 1u << 3;     // overrun
constexpr uint32_t kMcuUsartIsrIdle = 1u << 4;    // idle line
constexpr uint32_t kMcuUsartIsrRxfne = 1u << 5;   // receive FIFO not empty
constexpr uint32_t kMcuUsartIsrTc = 1u << 6;      // transmission complete
constexpr uint32_t kMcuUsartIsrTxfnf = 1u << 7;   // transmit FIFO not full
constexpr uint32_t kMcuUsartIsrCts = 1u << 10;    // the CTS input's state (set: asserted)
constexpr uint32_t kMcuUsartIsrAbre = 1u << 14;   // auto-baud error
constexpr uint32_t kMcuUsartIsrAbrf = 1u << 15;   // auto-baud done (with or without error)
constexpr uint32_t kMcuUsartIsrTeack = 1u << 21;  // transmitter enable acknowledged
constexpr uint32_t kMcuUsartIsrReack = 1u << 22;  // receiver enable acknowledged
constexpr uint32_t kMcuUsartIsrTxfe = 1u << 23;   // transmit FIFO empty
constexpr uint32_t kMcuUsartIsrRxff = 1u << 24;   // receive FIFO full
uint32_t mcu_usart_get_status(McuUsart port);
// ICR: clears the error and idle flags given (their ISR bit positions).
constexpr uint32_t kMcuUsartIcrMask =
    kMcuUsartIsrPe | kMcuUsartIsrFe | kMcuUsartIsrNe | kMcuUsartIsrOre | kMcuUsartIsrIdle;
void mcu_usart_clear_flags(McuUsart port, uint32_t flags);
// RQR: a new auto-baud measurement (clears ABRF and ABRE), the receive FIFO flushed, the transmit
// FIFO flushed.
constexpr uint32_t kMcuUsartRqrAbrrq = 1u << 0;
constexpr uint32_t kMcuUsartRqrRxfrq = 1u << 3;
constexpr uint32_t kMcuUsartRqrTxfrq = 1u << 4;
void mcu_usart_request(McuUsart port, uint32_t requests);

// TDR: queues a word for transmission. RDR: takes the oldest word received.
void mcu_usart_write_data(McuUsart port, uint16_t value);
uint16_t mcu_usart_read_data(McuUsart port);
// The data registers' addresses, as a DMA channel's peripheral side.
volatile void* mcu_usart_tdr_address(McuUsart port);
const volatile void* mcu_usart_rdr_address(McuUsart port);
