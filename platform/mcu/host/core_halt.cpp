// Host back end of a halted core and of host faults.
//
// A halt stops the world (no task runs again, interrupts stay masked), prints a host backtrace on
// the host's standard error (never on the log port, whose bytes stay the device's), and then
// follows the halt policy: stay halted (the process lives on without using the processor, so a
// debugger can attach), exit with the halt code, or abort for a core dump.
//
// Host signals stand for the core's faults: SIGSEGV is a memory-management fault at the faulting
// address, SIGBUS a precise bus fault, SIGILL an undefined instruction, SIGFPE an integer
// division by zero (usage faults). The fault status is recorded in the system control block
// model and the fault runs through the vector table (mcu_host_vectors.h) as the fault exception.
// SIGABRT (an abort inside a host library, a failed assertion there) ends in the crash routine as
// an abort.
#include <execinfo.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vesk/core/check.h>
#include <vesk_port.h>

#include "mcu/cortex.h"
#include "mcu/scb.h"
#include "mcu_host.h"
#include "mcu_host_vectors.h"
#include "scb_model.h"

namespace {

// The fault exceptions of the core.
constexpr uint32_t kHardFaultException = 3;
constexpr uint32_t kMemManageException = 4;
constexpr uint32_t kBusFaultException = 5;
constexpr uint32_t kUsageFaultException = 6;

McuHostHaltPolicy g_policy = McuHostHaltExit;
void (*g_before_exit)(void) = nullptr;

void write_stderr(const char* text) {
    (void)!write(2, text, strlen(text));
}

void host_fault(int signo, siginfo_t* info, void*) {
    // Stop the world first: the fault may have hit inside a kernel call (its lock held), or a host
    // thread (a board model, a test driver) that is no firmware; the report then asks the kernel
    // for names and figures from here.
    vesk_port_halt_world();
    if (!vesk_port_in_firmware_context())
        write_stderr("host fault outside the firmware's threads\n");
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
    switch (signo) {
        case SIGSEGV:
            scb_host_record_fault(kScbCfsrDaccviol | kScbCfsrMmarvalid, address, 0);
            mcu_host_vector_fault(kMemManageException);
            break;
        case SIGBUS:
            scb_host_record_fault(kScbCfsrPreciserr | kScbCfsrBfarvalid, 0, address);
            mcu_host_vector_fault(kBusFaultException);
            break;
        case SIGILL:
            scb_host_record_fault(kScbCfsrUndefinstr, 0, 0);
            mcu_host_vector_fault(kUsageFaultException);
            break;
        case SIGFPE:
            scb_host_record_fault(info->si_code == FPE_INTDIV ? kScbCfsrDivbyzero : 0, 0, 0);
            mcu_host_vector_fault(kUsageFaultException);
            break;
        default:
            break;
    }
    // The fault handlers do not return; one that did escalates to the hard fault.
    mcu_host_vector_fault(kHardFaultException);
    _exit(SimExitCrash);
}

void host_abort(int) {
    if (vesk_port_is_halted()) {
        // An abort while the crash report is being printed: the halt is already under way.
        write_stderr("abort during the crash report\n");
        _exit(SimExitCrash);
    }
    vesk_port_halt_world();
    vesk_crash("AbortHandler");
}

}  // namespace

void mcu_host_set_halt_policy(McuHostHaltPolicy policy, void (*before_exit)(void)) {
    g_policy = policy;
    g_before_exit = before_exit;
}

void mcu_host_install_fault_handlers(void) {
    vesk_port_set_fault_handler(host_fault);
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = host_abort;
    sa.sa_flags = SA_ONSTACK;
    sigaction(SIGABRT, &sa, nullptr);
}

[[noreturn]] void mcu_core_halt(bool debugger_attached) {
    vesk_port_halt_world();
    void* frames[64];
    int n = backtrace(frames, 64);
    write_stderr("host backtrace of the crash:\n");
    backtrace_symbols_fd(frames, n, 2);
    fflush(stdout);
    fflush(stderr);
    switch (g_policy) {
        case McuHostHaltExit:
            if (g_before_exit) g_before_exit();
            _exit(SimExitCrash);
        case McuHostHaltAbort:
            vesk_host_abort();
        case McuHostHaltStay:
            break;
    }
    for (;;) {
        if (debugger_attached) raise(SIGTRAP);
        pause();
    }
}
