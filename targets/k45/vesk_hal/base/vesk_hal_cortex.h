// The Cortex core: the start-up of the debug trace block, the cycle counter, flash prefetch and
// the instruction cache; cycle-counter timing; the system reset and the jumps out of the
// firmware; and the processor state and instructions the core runtime uses (the core reaches
// the chip only through this module).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Debug trace block and monitor on, the cycle counter zeroed and running, flash prefetch on, the
// instruction cache on in direct-mapped (one-way) mode.
void vesk_hal_cortex_init_early(void);

// Core clock / 1,000,000, as the clock module records it (4 out of reset, 160 after the clock
// set-up).
uint32_t vesk_hal_cortex_instructions_per_microsecond(void);

// Spins until the cycle counter has advanced by `us` microseconds' worth of cycles (the counter
// may wrap once); `us` × cycles-per-microsecond must be below 2^32, else a crash.
void vesk_hal_cortex_delay_us(uint32_t us);

// A polled time-out on the cycle counter.
typedef struct {
    uint32_t start;  // cycle counter at creation
    uint32_t value;  // length in CPU cycles
} VeskHalCortexTimer;

// `timeout_us` × cycles-per-microsecond must be below 2^32 (26,843,545 µs at 160 MHz).
VeskHalCortexTimer vesk_hal_cortex_timer_get(uint32_t timeout_us);
// (cycle counter − start) ≥ value, in unsigned 32-bit arithmetic.
bool vesk_hal_cortex_timer_is_expired(VeskHalCortexTimer timer);

// A polled time-out in milliseconds of any length: waited as a run of cycle-counter timers of at
// most a second each, one started where the last ended, so a finite time-out beyond a single
// timer's range is waited in full instead of crashing. The loop that polls it must look at least
// once per timer's range (26 s at 160 MHz).
typedef struct {
    VeskHalCortexTimer part;  // the timer being waited
    uint64_t rest_us;         // what follows it
} VeskHalCortexDeadline;

VeskHalCortexDeadline vesk_hal_cortex_deadline_get(uint32_t timeout_ms);
bool vesk_hal_cortex_deadline_is_expired(VeskHalCortexDeadline* deadline);

// Processor system reset request; does not return.
[[noreturn]] void vesk_hal_cortex_system_reset(void);

typedef enum : uint8_t {
    VeskHalCortexJumpDFU = 0,    // the system memory bootloader at 0x0BF90000
    VeskHalCortexJumpSRAM = 1,   // an image at 0x20000000
    VeskHalCortexJumpFlash = 2,  // the firmware image at 0x08000000
} VeskHalCortexJumpType;

// The image address of a jump type; another type crashes with "Invalid parameter".
uint32_t vesk_hal_cortex_resolve_jump_address(VeskHalCortexJumpType type);
// Leaves the firmware for the image of `type`: interrupts masked, the scheduler suspended once it
// has started (no other task runs when the masks are cleared), the tick timer stopped, every
// interrupt line disabled and its pending state cleared, the USB-C dead-battery pull-downs back
// on, the instruction cache invalidated and off, the vector table moved to the image; then
// vesk_hal_cortex_switch. Crashes with "Jump failed" if that returns.
[[noreturn]] void vesk_hal_cortex_jump(VeskHalCortexJumpType type);
// Copies an image of `size` bytes to the start of SRAM (the source may overlap it), for a jump of
// type VeskHalCortexJumpSRAM; interrupts must be masked, since SRAM holds the firmware's own data.
void vesk_hal_cortex_load_sram_image(const void* image, size_t size);
// Base priority mask and control register cleared (privileged, main stack), instruction stream
// synchronised, interrupts enabled (PRIMASK cleared: every line is disabled by then), then the
// image at `address` starts: the main stack pointer from its first word, a branch to its second.
void vesk_hal_cortex_switch(uint32_t address);

// The active exception number (interrupt program status); 0 in thread mode.
uint32_t vesk_hal_cortex_get_exception_number(void);
// PRIMASK: interrupts disabled globally.
bool vesk_hal_cortex_is_irq_disabled(void);
void vesk_hal_cortex_disable_irq(void);
void vesk_hal_cortex_enable_irq(void);
// The debug unit's C_DEBUGEN: a debugger is attached.
bool vesk_hal_cortex_is_debugger_attached(void);
// The caller's r0 to r11 and link register as they stand at the call, into 13 words.
constexpr uint32_t VESK_HAL_CORTEX_CAPTURED_REGISTERS = 13;
void vesk_hal_cortex_capture_registers(uint32_t* registers);
// The halt of a stopped system: with a debugger attached a breakpoint, then wait-for-interrupt,
// in an endless loop; without one wait-for-interrupt alone. Only a power cycle or a debugger
// ends it.
[[noreturn]] void vesk_hal_cortex_halt(bool debugger_attached);
