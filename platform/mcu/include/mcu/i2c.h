// Port of the I2C controllers in master mode: the controller enable (CR1.PE), its filters, clock
// stretching, general call and second own address (CR1, OAR1, OAR2), the timing word (TIMINGR), a
// transfer's programming (CR2: target address, direction, 10-bit addressing, byte count, reload,
// automatic end, start and stop requests), the status flags (ISR), their clears (ICR), and the
// data registers (TXDR, RXDR). Also the controller's kernel-clock selection in the clock control
// block (RCC CCIPR1 I2C1SEL).
//
// The controller answers only while its bus clock runs (RCC APB1ENR1 I2C1EN): without it writes
// are lost and reads give zero. Switching it off (PE clear) resets its transfer state and clears
// every flag; the configuration registers keep their values.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    McuI2c1 = 0,
    McuI2cCount = 1,
} McuI2c;

// RCC CCIPR1.I2C1SEL: the kernel clock of I2C1.
typedef enum : uint8_t {
    McuI2cClockPclk1 = 0,  // the APB1 clock
    McuI2cClockSysclk = 1,
    McuI2cClockHsi16 = 2,
    McuI2cClockMsik = 3,
} McuI2cClock;
// Read-modify-writes the clock control block's shared selection register: callers run it in a
// critical section.
void mcu_i2c_set_kernel_clock(McuI2c i2c, McuI2cClock clock);
McuI2cClock mcu_i2c_get_kernel_clock(McuI2c i2c);

// CR1.PE.
void mcu_i2c_set_enabled(McuI2c i2c, bool enabled);
bool mcu_i2c_is_enabled(McuI2c i2c);
// CR1.ANFOFF cleared (analog noise filter on) or set; CR1.DNF: the digital filter's length in
// kernel-clock periods, 0 (off) to 15. Both may change only while the controller is off.
void mcu_i2c_set_analog_filter(McuI2c i2c, bool enabled);
void mcu_i2c_set_digital_filter(McuI2c i2c, uint32_t periods);
// CR1.NOSTRETCH cleared (the controller may stretch the clock) or set; CR1.GCEN.
void mcu_i2c_set_clock_stretching(McuI2c i2c, bool enabled);
void mcu_i2c_set_general_call(McuI2c i2c, bool enabled);
// OAR1.OA1EN and OAR2.OA2EN: the own addresses a target mode would answer to.
void mcu_i2c_set_own_address1_enabled(McuI2c i2c, bool enabled);
void mcu_i2c_set_own_address2_enabled(McuI2c i2c, bool enabled);
// TIMINGR, written while the controller is off: PRESC [31:28], SCLDEL [23:20], SDADEL [19:16],
// SCLH [15:8], SCLL [7:0]. SCL is low for (SCLL + 1) and high for (SCLH + 1) periods of the
// kernel clock divided by PRESC + 1.
void mcu_i2c_set_timing(McuI2c i2c, uint32_t timing);
uint32_t mcu_i2c_get_timing(McuI2c i2c);
// CR2.AUTOEND alone (the next transfer's programming sets it again).
void mcu_i2c_set_auto_end(McuI2c i2c, bool enabled);

// CR2 fields of a transfer's programming.
constexpr uint32_t kMcuI2cCr2SaddMask = 0x3FFu;   // the address: bits 7:1 for 7-bit, 9:0 for 10-bit
constexpr uint32_t kMcuI2cCr2RdWrn = 1u << 10;    // read (set) or write
constexpr uint32_t kMcuI2cCr2Add10 = 1u << 11;    // 10-bit addressing
constexpr uint32_t kMcuI2cCr2Head10r = 1u << 12;  // a read after a 10-bit write: header only
constexpr uint32_t kMcuI2cCr2Start = 1u << 13;    // (repeated) start, then the address
constexpr uint32_t kMcuI2cCr2Stop = 1u << 14;     // stop after the current byte
constexpr uint32_t kMcuI2cCr2NbytesShift = 16;    // bytes of this transfer (or chunk), 0-255
constexpr uint32_t kMcuI2cCr2NbytesMask = 0xFFu << kMcuI2cCr2NbytesShift;
constexpr uint32_t kMcuI2cCr2Reload = 1u << 24;   // more bytes follow: TCR after NBYTES
constexpr uint32_t kMcuI2cCr2Autoend = 1u << 25;  // a stop after NBYTES (else TC)
constexpr uint32_t kMcuI2cMaxChunk = 255;

// Programs CR2 in one write: the address, direction and 10-bit fields, NBYTES, the end mode
// (kMcuI2cCr2Reload, kMcuI2cCr2Autoend or neither: a software end, TC after NBYTES) and the
// request (kMcuI2cCr2Start with the direction, or nothing: the transfer goes on after a reload).
// Programming NBYTES while TCR is set continues the transfer with the next chunk.
void mcu_i2c_handle_transfer(McuI2c i2c, uint32_t cr2);

// ISR flags.
constexpr uint32_t kMcuI2cIsrTxe = 1u << 0;    // TXDR empty
constexpr uint32_t kMcuI2cIsrTxis = 1u << 1;   // TXDR empty and the next byte is wanted
constexpr uint32_t kMcuI2cIsrRxne = 1u << 2;   // RXDR holds a received byte
constexpr uint32_t kMcuI2cIsrNackf = 1u << 4;  // the target did not acknowledge
constexpr uint32_t kMcuI2cIsrStopf = 1u << 5;  // a stop condition was seen
constexpr uint32_t kMcuI2cIsrTc = 1u << 6;     // NBYTES done with a software end
constexpr uint32_t kMcuI2cIsrTcr = 1u << 7;    // NBYTES done with reload
constexpr uint32_t kMcuI2cIsrBusy = 1u << 15;  // the bus is in use (from a start to a stop)
uint32_t mcu_i2c_read_isr(McuI2c i2c);
// ICR.STOPCF, ICR.NACKCF. ISR.TXE written with 1: TXDR flushed (a byte not yet sent is dropped).
void mcu_i2c_clear_stop_flag(McuI2c i2c);
void mcu_i2c_clear_nack_flag(McuI2c i2c);
void mcu_i2c_flush_tx(McuI2c i2c);

// TXDR and RXDR (reading RXDR clears RXNE).
void mcu_i2c_write_data(McuI2c i2c, uint8_t byte);
uint8_t mcu_i2c_read_data(McuI2c i2c);
