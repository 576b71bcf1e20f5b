// Controls of the host back ends that only the simulator process and the tests use.
#pragma once

#include <stddef.h>

#include "sim_exit_codes.h"

// Size of the heap area (default: the device's 2,275,248 bytes; at most 16 MiB). Takes effect
// for the next heap set-up.
void mcu_host_set_heap_size(size_t size_bytes);
constexpr size_t kMcuHostDefaultHeapSize = 2275248;
constexpr size_t kMcuHostMaxHeapSize = 16u * 1024 * 1024;

// What a halted core does on the host: stay halted (the process lives on, idle, for a
// debugger), exit with code 86 after `before_exit` (for tests and harnesses), or abort (core
// dump). The default is to exit.
typedef enum {
    McuHostHaltStay = 0,
    McuHostHaltExit = 1,
    McuHostHaltAbort = 2,
} McuHostHaltPolicy;
void mcu_host_set_halt_policy(McuHostHaltPolicy policy, void (*before_exit)(void));
constexpr int kMcuHostHaltExitCode = SimExitCrash;

// Routes host faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE) to the firmware's fault handlers and
// SIGABRT to the crash routine, on each thread's alternate signal stack.
void mcu_host_install_fault_handlers(void);
