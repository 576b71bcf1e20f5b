// The I2C controller model (I2C1 in master mode) and its bus, as the chip models on the bus, the
// simulator and the tests see them.
//
// The controller. The port (mcu/i2c.h) programs a transfer into CR2; the model runs it on the bus
// in board time (sim_time.h), so its flags are computed when they are read: SCL's period comes
// from TIMINGR and the kernel clock (I2C1SEL: PCLK1, SYSCLK, HSI16 or MSIK), a byte with its
// acknowledge takes nine periods, a start and a stop one each, and a target may stretch the clock
// on top. A write moves each byte from TXDR into the shifter as soon as the previous one is out
// (TXIS asks for the next, from the address's acknowledge on, while bytes are left in NBYTES); a
// read receives a byte only while RXDR is empty and acknowledges every byte but the last of the
// transfer. At the end of NBYTES the transfer waits with TCR (reload: the next NBYTES programming
// continues it), sends a stop (automatic end: STOPF) or waits with TC (software end: a start
// request makes a repeated start, a stop request a stop). A target that does not acknowledge its
// address or a byte sets NACKF, and the controller then sends a stop on its own (STOPF), as the
// chip does whatever the end mode. BUSY is set from a start to its stop, and while another party
// holds a line low. The controller works only with its bus clock on and out of reset (RCC
// APB1ENR1/APB1RSTR1 bit 21); a reset (or PE cleared) ends the transfer and clears the flags; a
// reset also clears its configuration.
//
// The bus. SCL is PB8 and SDA PB9, open-drain lines with pull-up resistors on the board (fitted
// on the pin model, gpio_model_fit_resistor, when the model attaches and at each power-on). The
// lines reach the targets only while both pins are in alternate function 4 (else the address goes
// unanswered, traced "not-connected"). A line that anyone holds low (a pin driver, the stuck-bus
// injection below) makes the bus busy, and nothing moves on it until the line is let go: a start
// waits, a byte waits.
//
// Targets. A chip model attaches by its 7-bit address (the datasheet's form; the firmware passes
// the 8-bit form, address << 1) with four callbacks:
//
//     bool on_start(void* chip, bool read) { ...; return true; }      // acknowledge the address
//     bool on_write(void* chip, uint8_t byte) { ...; return true; }   // acknowledge the byte
//     uint8_t on_read(void* chip) { return next_byte; }                // the master acknowledges
//     void on_stop(void* chip) { ... }                                 // every byte but its last
//     static const I2cModelTargetOps kOps = {on_start, on_write, on_read, on_stop};
//     i2c_model_attach(McuI2c1, 0x6B, "bq25798", &kOps, &chip);
//
// on_start comes at each start and repeated start addressed to the target; on_stop at the stop
// that ends a transaction it took part in (also after a NACK). Most chips are a register file
// behind a register pointer: i2c_register_file.h implements those callbacks over an array with
// hooks for computed and clear-on-read registers, so a chip model attaches with
//
//     i2c_register_file_attach(McuI2c1, 0x6B, "bq25798", &chip.file);
//
// Contexts. Target callbacks run in the context that drives the controller (a firmware context
// reading a flag or writing a register, as the transfer advances), under the model's lock: they
// return at once, never block and never call this model again; they may use their own lock,
// drive pins (an interrupt line) and schedule board events. Attach, detach and the injections
// below are for the board's set-up, the control channel and tests (any context but a target
// callback).
//
// Fault injection, per target address: it does not acknowledge its address, or its first data
// byte written, for the next N transactions (i2c_model_inject_nack); it stretches the clock for a
// time before each of its next N bytes (i2c_model_inject_stretch: longer than the caller's
// time-out, a clock-stretch time-out); and for the whole bus: SDA held low by a target (the pin
// driver "i2c-stuck"; i2c_model_set_stuck). Verbs: `i2c nack ADDR [address|data] [N]`,
// `i2c stretch ADDR MS [N]`, `i2c stuck on|off`, `i2c targets`.
//
// Trace: "transfer" for each CR2 programming (address, direction, NBYTES, start, reload,
// autoend, 10-bit fields), "nack", "stop", "not-connected" and the injections.
//
// Left out: target mode, SMBus (PEC, time-outs, alert), the controller's interrupts and DMA
// requests, arbitration loss and bus errors, the filters' effect (stored only), 10-bit targets
// (no chip on this board has a 10-bit address: such an address is never acknowledged), and the
// data/setup delays of TIMINGR.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mcu/i2c.h>

#include "sim_model.h"

extern const SimModel i2c_model;

struct I2cModelTargetOps {
    bool (*on_start)(void* context, bool read);
    bool (*on_write)(void* context, uint8_t byte);
    uint8_t (*on_read)(void* context);
    void (*on_stop)(void* context);
};

// Attaches a target at a 7-bit address (0x08-0x77); false when the address is taken or out of
// range, or the bus has kI2cModelMaxTargets already. `name` and `ops` must outlive the
// attachment.
constexpr size_t kI2cModelMaxTargets = 8;
bool i2c_model_attach(McuI2c i2c, uint8_t address, const char* name, const I2cModelTargetOps* ops,
                      void* context);
void i2c_model_detach(McuI2c i2c, uint8_t address);

// The target at `address` does not acknowledge, for its next `transactions` transactions: its
// address (I2cModelNackAddress) or the first data byte the master writes (I2cModelNackData).
typedef enum : uint8_t {
    I2cModelNackAddress = 0,
    I2cModelNackData = 1,
} I2cModelNackPoint;
void i2c_model_inject_nack(McuI2c i2c, uint8_t address, I2cModelNackPoint point,
                           uint32_t transactions);
// The target at `address` holds SCL low for `stretch_ns` before each of its next `bytes` bytes
// (the address byte counts as one).
void i2c_model_inject_stretch(McuI2c i2c, uint8_t address, uint64_t stretch_ns, uint32_t bytes);
// SDA held low (on) or let go.
void i2c_model_set_stuck(McuI2c i2c, bool stuck);
// Every injection ended (the stuck line let go).
void i2c_model_clear_injections(McuI2c i2c);

// The SCL period the controller's configuration gives now, in ns (0 while it has no clock).
uint64_t i2c_model_scl_period_ns(McuI2c i2c);
