// Serial ports: the six USART/UART ports of the chip. Configuration (baud rate, frame format,
// direction, flow control), polled transmit and receive, interrupt receive with per-event
// callbacks, DMA transmit and receive on two GPDMA channels per initialised port, and the chip's
// auto-baud detection.
//
// Every call takes a handle (owned by serial control). A null handle crashes with "Serial: handle
// is NULL", a port that is not initialised with "Serial: handle is not initialized". Callbacks
// run in interrupt context and must not block.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    VeskHalSerialIdUsart1 = 0,
    VeskHalSerialIdUsart2 = 1,
    VeskHalSerialIdUsart3 = 2,
    VeskHalSerialIdUart4 = 3,
    VeskHalSerialIdUart5 = 4,
    VeskHalSerialIdUsart6 = 5,
    VeskHalSerialIdMax = 6,  // also: no port
} VeskHalSerialId;

typedef struct {
    VeskHalSerialId id;
    bool in_use;
} VeskHalSerialHandle;

typedef enum : uint8_t {
    VeskHalSerialRxEventData = 1,
    VeskHalSerialRxEventIdle = 2,
    VeskHalSerialRxEventFrameError = 4,
    VeskHalSerialRxEventNoiseError = 8,
    VeskHalSerialRxEventParityError = 16,
    VeskHalSerialRxEventOverrunError = 32,
} VeskHalSerialRxEvent;

typedef enum : uint8_t {
    VeskHalSerialTxEventComplete = 1,
} VeskHalSerialTxEvent;

// `events`: VeskHalSerialRxEvent / VeskHalSerialTxEvent bits.
typedef void (*VeskHalSerialRxCallback)(VeskHalSerialHandle* handle, uint32_t events,
                                        void* context);
typedef void (*VeskHalSerialTxCallback)(VeskHalSerialHandle* handle, uint32_t events,
                                        void* context);

typedef enum : uint8_t {
    VeskHalSerialDirectionNone = 0,
    VeskHalSerialDirectionTx = 1,
    VeskHalSerialDirectionRx = 2,
    VeskHalSerialDirectionTxRx = 3,
} VeskHalSerialDirection;

typedef enum : uint8_t {
    VeskHalSerialConfigDataBits7 = 0,
    VeskHalSerialConfigDataBits8 = 1,
    VeskHalSerialConfigDataBits9 = 2,
} VeskHalSerialConfigDataBits;

typedef enum : uint8_t {
    VeskHalSerialConfigParityNone = 0,
    VeskHalSerialConfigParityEven = 1,
    VeskHalSerialConfigParityOdd = 2,
} VeskHalSerialConfigParity;

typedef enum : uint8_t {
    VeskHalSerialConfigStopBits_0_5 = 0,
    VeskHalSerialConfigStopBits_1 = 1,
    VeskHalSerialConfigStopBits_1_5 = 2,
    VeskHalSerialConfigStopBits_2 = 3,
} VeskHalSerialConfigStopBits;

typedef enum : uint8_t {
    VeskHalSerialHwFlowControlNone = 0,
    VeskHalSerialHwFlowControlRts = 1,
    VeskHalSerialHwFlowControlCts = 2,
    VeskHalSerialHwFlowControlRtsCts = 3,
} VeskHalSerialHwFlowControl;

// The chip's four auto-baud detection modes.
typedef enum : uint8_t {
    VeskHalSerialAutoBaudRateModeStartBit = 0,
    VeskHalSerialAutoBaudRateModeFallingEdge = 1,
    VeskHalSerialAutoBaudRateMode0x7FFrame = 2,
    VeskHalSerialAutoBaudRateMode0x55Frame = 3,
} VeskHalSerialAutoBaudRateMode;

// Declared for completeness; no operation uses them.
typedef enum : uint8_t {
    VeskHalSerialTransferBitOrderLsbFirst = 0,
    VeskHalSerialTransferBitOrderMsbFirst = 1,
} VeskHalSerialTransferBitOrder;
typedef enum : uint8_t {
    VeskHalSerialBinaryDataLogicPositive = 0,
    VeskHalSerialBinaryDataLogicNegative = 1,
} VeskHalSerialBinaryDataLogic;

// The port must not be initialised yet ("Invalid serial id" for an id outside the six). Takes
// two GPDMA channels (transmit and receive; none free crashes with "Serial: no free DMA
// channel"), selects the system clock as the kernel clock and enables the bus clock; then
// TxRx, 8 data bits, no parity, 1 stop bit, `baud_rate`, no flow control, FIFOs on at their
// lowest thresholds, the port enabled and acknowledged, both FIFOs cleared.
void vesk_hal_serial_init(VeskHalSerialHandle* handle, uint32_t baud_rate);
// Port disabled, both DMA channels stopped and freed, pins analog, bus clock off.
void vesk_hal_serial_deinit(VeskHalSerialHandle* handle);
bool vesk_hal_serial_is_initialized(VeskHalSerialHandle* handle);

// 10 to 20,000,000 baud.
bool vesk_hal_serial_is_baud_rate_supported(VeskHalSerialHandle* handle, uint32_t baud_rate);
// An unsupported rate crashes. Oversampling by 16 up to 10,000,000 baud, by 8 above; the
// prescaler from the ratio of the 160 MHz kernel clock to the rate. An enabled port is suspended
// around the change (the chip takes the registers only while the port is disabled); auto-baud
// detection is switched off, so the rate set stays.
void vesk_hal_serial_set_baud_rate(VeskHalSerialHandle* handle, uint32_t baud_rate);
// The rate the registers give, computed back from them.
uint32_t vesk_hal_serial_get_baud_rate(VeskHalSerialHandle* handle);

// The baud registers of a rate: oversampling by 8 (else 16), the prescaler as an index into the
// port's dividers (1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256) and the baud register.
typedef struct {
    bool by_8;
    uint32_t prescaler;
    uint32_t brr;
} VeskHalSerialBaudRegisters;
// What vesk_hal_serial_set_baud_rate writes for a rate (an unsupported rate crashes): by 8 above
// 10,000,000 baud; the smallest prescaler that brings the 160 MHz kernel clock's ratio to the rate
// within the baud register's reach; the register rounded to the nearest divider (by 8, the
// divider's low four bits shifted right by one).
VeskHalSerialBaudRegisters vesk_hal_serial_baud_registers(uint32_t baud_rate);
// The rate the registers give (0 for a zero divider; a prescaler index past the last counts as
// the last).
uint32_t vesk_hal_serial_baud_rate_of(VeskHalSerialBaudRegisters registers);
// Frame format; other values crash with "Serial: Invalid data bits" / "Serial: Invalid parity" /
// "Serial: Invalid stop bits". With parity, the parity bit is part of the word.
void vesk_hal_serial_set_config(VeskHalSerialHandle* handle, VeskHalSerialConfigDataBits data_bits,
                                VeskHalSerialConfigParity parity,
                                VeskHalSerialConfigStopBits stop_bits);
// Pins and transmitter/receiver enables; another value crashes with "Serial: Invalid transfer
// direction".
void vesk_hal_serial_set_transfer_direction(VeskHalSerialHandle* handle,
                                            VeskHalSerialDirection direction);
// RTS/CTS; does nothing on a port without both pins. Cts alone makes the CTS pin a plain input
// with pull-up (the port then never sees it). Another mode crashes with "Serial: Invalid flow
// control".
void vesk_hal_serial_set_hw_flow_control(VeskHalSerialHandle* handle,
                                         VeskHalSerialHwFlowControl mode);
// Port disabled until transmitter and receiver acknowledge; enabled until the enabled
// directions acknowledge. Each wait is bounded; a port that does not acknowledge crashes with
// "Serial: port does not acknowledge".
void vesk_hal_serial_suspend(VeskHalSerialHandle* handle);
void vesk_hal_serial_resume(VeskHalSerialHandle* handle);
bool vesk_hal_serial_is_enabled(VeskHalSerialHandle* handle);

void vesk_hal_serial_set_callback(VeskHalSerialHandle* handle, VeskHalSerialTxCallback tx_callback,
                                  VeskHalSerialRxCallback rx_callback, void* context);

// Sends byte by byte as the transmit FIFO takes them; one time-out for the whole call
// (`timeout_ms`, or none with VeskWaitForever; any finite length is waited in full). Returns the
// bytes sent, short on time-out. A null buffer or a size of 0 crashes.
size_t vesk_hal_serial_tx(VeskHalSerialHandle* handle, const uint8_t* buffer, size_t size,
                          uint32_t timeout_ms);
// Waits until the transmit FIFO is empty; false on time-out.
bool vesk_hal_serial_tx_wait_complete(VeskHalSerialHandle* handle, uint32_t timeout_ms);
// The receive FIFO holds a byte; reading takes the oldest.
bool vesk_hal_serial_rx_available(VeskHalSerialHandle* handle);
uint8_t vesk_hal_serial_rx(VeskHalSerialHandle* handle);
// Flushes the transmit FIFO (Tx), the receive FIFO (Rx), or both; waits until the transmit FIFO
// reads empty. A word that arrives after the receive flush stays in the FIFO, to be read.
void vesk_hal_serial_clear(VeskHalSerialHandle* handle, VeskHalSerialDirection direction);

// Interrupt receive: the port's handler on its slot, the receive interrupt on, and with
// `report_errors` the error interrupt. The handler calls rx_callback with the events of the
// status flags (Data; FrameError, NoiseError, ParityError, OverrunError only when reporting
// errors; an error flag is cleared when seen either way); the callback reads the bytes.
void vesk_hal_serial_async_rx_start(VeskHalSerialHandle* handle, bool report_errors);
void vesk_hal_serial_async_rx_stop(VeskHalSerialHandle* handle);

// DMA transmit of `size` bytes (1 to 65,535: the block length register keeps 16 bits; more
// crashes with "Serial: DMA transfer too long"); tx_callback gets Complete from the DMA interrupt
// once the last byte is in the transmit FIFO. The buffer must stay until then.
void vesk_hal_serial_dma_tx(VeskHalSerialHandle* handle, const uint8_t* buffer, size_t size);
// DMA receive of `size` bytes (the same bounds; a null buffer or 0 crashes): once they are in
// `buffer` the channel stops and rx_callback gets Data from the DMA interrupt.
void vesk_hal_serial_dma_rx_start(VeskHalSerialHandle* handle, uint8_t* buffer, size_t size);
void vesk_hal_serial_dma_rx_stop(VeskHalSerialHandle* handle);

// Auto-baud detection on the next frame received, in `mode`, yielding the thread until the
// detection is done or `timeout_ms` has passed. True when a rate was detected (the baud register
// then holds it); false on a detection error or when nothing was detected in time.
bool vesk_hal_serial_set_auto_baud_rate(VeskHalSerialHandle* handle,
                                        VeskHalSerialAutoBaudRateMode mode, uint32_t timeout_ms);
