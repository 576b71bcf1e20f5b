/*
 * Makes semihosting requests by putting the operation in r0 and its argument in r1, then executing
 * bkpt 0xab; the debugger serves the request and leaves its result in r0.
 */
#include "semihosting.h"

#include <stdint.h>

namespace {

constexpr uint32_t kSysWrite0 = 0x04;
constexpr uint32_t kSysExit = 0x18;
// Reasons of an exit: a normal end, and a run-time error.
constexpr uint32_t kApplicationExit = 0x20026;
constexpr uint32_t kRunTimeError = 0x20023;

uint32_t call(uint32_t operation, uintptr_t argument) {
    register uint32_t r0 asm("r0") = operation;
    register uintptr_t r1 asm("r1") = argument;
    asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

}  // namespace

void semihosting_write(const char* text) {
    call(kSysWrite0, reinterpret_cast<uintptr_t>(text));
}

void semihosting_exit(bool success) {
    call(kSysExit, success ? kApplicationExit : kRunTimeError);
    // Waits here if the debugger returns from the exit request.
    for (;;) {
    }
}
