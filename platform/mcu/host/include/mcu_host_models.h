// Controls of the host models behind the clock, system control, backup SRAM and serial ports,
// for the simulator process and the tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <mcu/usart.h>

// Clock tree: every register back to its value at power-on.
void mcu_host_rcc_power_on(void);

// System control block: CPACR and VTOR back to their values at power-on.
void mcu_host_scb_power_on(void);

// What a system reset does on the host. The model first stops the world (no firmware context
// runs again) and writes the backup SRAM back to its file; then it calls `handler`, which must
// not return (the simulator re-executes itself or exits). Without a handler, or when it returns,
// the process exits with kMcuHostResetExitCode.
void mcu_host_set_reset_handler(void (*handler)(void));
constexpr int kMcuHostResetExitCode = 87;

// Backup SRAM: by default a block of process memory that starts zeroed (a dead backup supply).
// Attaching a file maps its first 2 KiB instead, so the content survives the process: a missing
// or shorter file is created or extended with zeros. False (and the memory block stays) when the
// file cannot be opened or mapped.
bool mcu_host_bkpsram_attach_file(const char* path);
// Writes the mapped content back to the file now (a power removal or a reset).
void mcu_host_bkpsram_flush(void);
// Back to the zeroed block of process memory.
void mcu_host_bkpsram_detach(void);

// The line behind a serial port's transmitter. `opened` is called when the port is enabled,
// `write` with each byte transmitted, `closed` when it is disabled; all three run in the
// firmware context that drives the port and must return at once. A port without a sink
// transmits into the void.
typedef struct {
    void (*opened)(uint32_t baud_rate, void* context);
    void (*write)(const uint8_t* data, size_t size, void* context);
    void (*closed)(void* context);
    void* context;
} McuHostUsartSink;
void mcu_host_usart_set_sink(McuUsart port, const McuHostUsartSink* sink);
uint32_t mcu_host_usart_get_baud_rate(McuUsart port);
