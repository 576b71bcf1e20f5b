// Checks that turn a broken invariant into a stop of the whole system with a crash report.
//
// `vesk_check` guards arguments, calling context and kernel results; `vesk_assert` guards internal
// invariants; `vesk_crash` stops unconditionally with a text of its own. None of them returns
// when it fires, and the system never resets from here: it halts with the report on the log port.
#pragma once

#include <stdint.h>

// Message codes the crash routine turns into texts.
#define VESK_CRASH_MESSAGE_ASSERT ((const char*)1)  // "vesk_assert failed"
#define VESK_CRASH_MESSAGE_CHECK ((const char*)2)   // "vesk_check failed"

// The routine behind every check: stores the message and the caller's registers, prints the
// report and halts. A null message prints "Fatal Error".
[[noreturn]] void __vesk_crash_implementation(const char* message);

#define vesk_crash(message) __vesk_crash_implementation(message)

#define vesk_check(x) \
    ((__builtin_expect(!!(x), 1)) ? (void)0 : __vesk_crash_implementation(VESK_CRASH_MESSAGE_CHECK))

#define vesk_assert(x)                      \
    ((__builtin_expect(!!(x), 1)) ? (void)0 \
                                  : __vesk_crash_implementation(VESK_CRASH_MESSAGE_ASSERT))

// Called while the report is printed; the system's default prints
// "No additional crash handler defined.\r\n". A strong definition elsewhere replaces it.
void vesk_crash_handler(void);

// Kept for a debugger attached after the halt: the message and the caller's r0..r11 and lr.
extern const char* volatile __vesk_check_message;
extern uint32_t __vesk_check_registers[13];
