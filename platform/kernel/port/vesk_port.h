// Host port of the kernel: what the simulator process, the board models and the tests use to
// drive the virtual uniprocessor. Firmware code never includes this header.
//
// Model: every task is a POSIX thread, but exactly one firmware context (a task, an interrupt
// handler, or the reset context before the scheduler) runs at a time: the holder of the CPU
// token. The token changes hands only at kernel calls and at explicit preemption points.
// Interrupts raised by host threads (board models, the tick source) run as interrupt context on
// the token holder's thread at its next preemption point where interrupts are not masked.
// Before the scheduler starts, interrupts are held off, as the device's kernel masks them from
// its first call until the scheduler runs.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include "FreeRTOS.h"
#include "task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Where the tick count comes from.
typedef enum {
    // From CLOCK_MONOTONIC: one tick per elapsed millisecond; a late tick is caught up, so the
    // count always matches the time elapsed since the scheduler started.
    VeskPortClockWall = 0,
    // When every task is blocked and no interrupt is pending, time jumps to the next time-out.
    // For simulations without outside peers. Alone, the tick moves only by these jumps, so the
    // figures repeat exactly; with a board attached (vesk_port_set_time_jump) the tick follows the
    // clock the board shares (vesk_port_time_ns) as the wall clock's follows CLOCK_MONOTONIC, and
    // the jumps go to the next time-out or the board's next event, whichever comes first.
    VeskPortClockVirtual = 1,
    // Time moves only through vesk_port_advance (tests).
    VeskPortClockManual = 2,
} VeskPortClock;

typedef struct {
    VeskPortClock clock;
    // Tick count when the scheduler starts (a value near 2^32 exercises the wrap).
    uint32_t tick_start;
    // Size of each task's host stack (0: the default). The code runs on this host stack, which
    // has a guard page below it; the stack figures the kernel reports are the declared stack's
    // (what a task used of its host stack, taken from its declared size).
    size_t host_stack_size;
    // The watchdog reports a task that holds the processor longer than this without reaching a
    // preemption point (0: no watchdog).
    uint32_t watchdog_ms;
} VeskPortConfig;

void vesk_port_config_default(VeskPortConfig* config);

// Resets the kernel to its state at reset, with the calling thread as the reset context
// ("main"). vesk_port_deinit ends every task and returns the process to its state before init.
void vesk_port_init(const VeskPortConfig* config);
void vesk_port_deinit(void);

// True when the calling thread runs firmware: a task's thread (also while it serves an
// interrupt), or the reset context between vesk_port_init and the start of the scheduler. Host
// threads (board models, test drivers, the supervising thread) are not firmware.
bool vesk_port_in_firmware_context(void);

// Gives pending interrupts and higher-priority tasks the processor. Code that loops for long
// without a kernel call (polling, copying, computing) calls this now and then.
void vesk_port_preemption_point(void);

// Interrupts. Exception numbers are the device's: 2 is the NMI, 15 SysTick, 16 + n is IRQ n.
#define VESK_PORT_EXCEPTION_COUNT 256u
typedef void (*VeskPortIsr)(void* context);

// The interrupt controller the kernel takes its interrupts from: the board's model of the device's
// controller. What is pending, enabled, active and how urgent lives there alone; the kernel asks,
// at each point where the running firmware context may be interrupted, for the most urgent
// exception it may take, as the core takes the controller's request.
typedef struct {
    // The most urgent exception that is pending and may be taken now, which becomes active (its
    // pending state cleared); 0 for none. Called on the thread of the token holder with the
    // kernel's lock held, so it must not call the kernel.
    uint32_t (*take)(void);
    // Runs the handler of `exception` on the calling thread, which the kernel has made interrupt
    // context for it: an exception `take` gave, whose active state then ends, or the tick (15),
    // which the kernel's clock makes due. Called without the kernel's lock.
    void (*handle)(uint32_t exception);
} VeskPortInterruptController;

// Installs the controller for the kernel set up last (null: none, as after vesk_port_init).
// Without one the tick runs the kernel's own tick handler and no interrupt comes but those of
// vesk_port_irq_run.
void vesk_port_irq_set_controller(const VeskPortInterruptController* controller);
// The controller has an exception it may deliver: the kernel asks it at the token holder's next
// preemption point where interrupts are not masked (at once when the caller is the token holder
// outside an interrupt and interrupts are not masked). From any thread, while holding no lock
// that `take` needs.
void vesk_port_irq_signal(void);
// Runs `handler` once as the interrupt `exception`. From a host thread it waits until the handler
// has run and returns true (false when the kernel stopped first). From the firmware context that
// holds the processor, it runs at once when interrupts are not masked, or when they are unmasked;
// it returns true when the handler has run before the call returns.
bool vesk_port_irq_run(uint32_t exception, VeskPortIsr handler, void* context);

// The emulated Cortex-M core registers of the running firmware context.
uint32_t vesk_port_cpu_get_ipsr(void);
uint32_t vesk_port_cpu_get_primask(void);
void vesk_port_cpu_set_primask(uint32_t primask);
uint32_t vesk_port_cpu_get_basepri(void);
void vesk_port_cpu_set_basepri(uint32_t basepri);
// Wait for interrupt: the idle context sleeps until an interrupt or a time-out is due.
void vesk_port_cpu_wfi(void);
// True when a debugger is attached to the process (the debug control register's C_DEBUGEN).
bool vesk_port_cpu_debugger_attached(void);

// Manual clock: moves time forward by `ticks`, one due time-out after the other, letting every
// readied task run before the next. From a task it returns when `ticks` have passed and the task
// is scheduled again; from a host thread it returns when they have passed and the system is idle.
void vesk_port_advance(uint32_t ticks);
// Manual clock, from a task: the task computes for `ticks` ticks without blocking. Time moves
// forward one tick at a time while the task keeps the processor, so higher-priority tasks woken
// meanwhile preempt it and lower-priority ones wait.
void vesk_port_busy(uint32_t ticks);
// From a host thread: waits until every task is blocked and no interrupt is pending.
void vesk_port_wait_idle(void);

// The clock the kernel's tick and a board's time share, in nanoseconds: the host's monotonic
// clock plus the stretches the virtual clock has jumped over (none under the other clocks, or
// without a board). Monotonic for the whole process, across kernels.
uint64_t vesk_port_time_ns(void);
// What the jumps have added to it in all.
uint64_t vesk_port_time_jumped_ns(void);
// A board's part in the virtual clock: called (with the kernel's lock held, from the idle task)
// when every task waits and no interrupt is pending, with the clock's time of the next time-out
// (UINT64_MAX: none). The board moves the clock on with vesk_port_time_jump, to that time or to
// its own next event when that comes first, or not at all while something of its own is under
// way (an outside peer's data on its way in, a model's handler running). It must not call the
// kernel otherwise. Attached before vesk_port_init; null detaches.
typedef void (*VeskPortTimeJump)(uint64_t limit_ns);
void vesk_port_set_time_jump(VeskPortTimeJump jump);
// Moves the clock forward to `to_ns` (nothing when it is there already); for the jump callback.
void vesk_port_time_jump(uint64_t to_ns);
// The board: what kept the clock from jumping may be over, or an event came that the last jump
// did not know (a handler ended, a hold was released, an event was scheduled); the idle task, when
// it sleeps, tries the jump again. Nothing when the clock does not jump.
void vesk_port_time_retry(void);

// For a host thread started from a firmware context (a board's thread): sets `attr` to the
// processors of host threads, where the new thread would otherwise inherit the single one the
// tasks share.
void vesk_port_host_thread_attr(pthread_attr_t* attr);

// Run time in microseconds since the scheduler started (the run-time statistics' clock), and the
// part of it spent in interrupt handlers. Under the wall clock it is host time; under the virtual
// and manual clocks it is the time of the tick count (1000 us a tick): a task is given the ticks
// that passed while it held the processor, handlers take no time, and the figures repeat exactly
// from run to run.
uint32_t vesk_port_run_time_counter(void);
uint64_t vesk_port_isr_time_us(void);

// Starts a fresh kernel, runs `body` as a task of the given priority ("TestBody", declared stack
// 4096 bytes), and tears everything down when the body returns.
void vesk_port_test_run(const VeskPortConfig* config, void (*body)(void*), void* context,
                        UBaseType_t priority);

// Kernel assertion failures go to this handler (the system's crash routine); without one they
// are printed to the host's standard error and the process aborts.
typedef void (*VeskPortAssertHandler)(const char* file, int line);
void vesk_port_set_assert_handler(VeskPortAssertHandler handler);

// Host faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE) of any thread go to this handler, which runs on
// the thread's alternate signal stack so that a stack overflow can still be reported.
typedef void (*VeskPortFaultHandler)(int signo, siginfo_t* info, void* ucontext);
void vesk_port_set_fault_handler(VeskPortFaultHandler handler);
// Enters an exception on the calling thread, as the core does when a fault is raised: from now on
// the thread runs as interrupt context with this exception number (used for host faults, which
// end in the crash routine and never return).
void vesk_port_enter_exception(uint32_t exception);
// The task whose host-stack guard page holds `address`, or NULL.
TaskHandle_t vesk_port_stack_guard_owner(const void* address);
// The host stack a task runs on (lowest address and size; the guard page lies just below).
void vesk_port_task_host_stack(TaskHandle_t task, void** low, size_t* size);

// Stops the world for the crash routine: interrupts stay masked for good, the tick stops, no
// task is scheduled again, and every other thread that enters the kernel from now on waits for
// ever. The calling thread carries on alone.
void vesk_port_halt_world(void);
bool vesk_port_is_halted(void);

// Ends the process as the host's abort does (core dump), whatever handlers and link-time
// wrapping of abort the firmware has installed.
[[noreturn]] void vesk_host_abort(void);

#ifdef __cplusplus
}

#include <type_traits>

// C++ convenience: runs a callable as the test body task.
template <typename F>
void vesk_port_test_run(const VeskPortConfig& config, F&& body, UBaseType_t priority = 16) {
    using Body = std::remove_reference_t<F>;
    vesk_port_test_run(
        &config, [](void* p) { (*static_cast<Body*>(p))(); }, &body, priority);
}
#endif
