// Faults and halting in the host port: kernel assertions, host faults (signals) on each thread's
// alternate signal stack, the owner of a host-stack guard page, the world stopped for the crash
// routine, and the host's own abort.
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "kernel_internal.h"

namespace vk {

namespace {

std::atomic<pthread_t> g_halt_thread{};

VeskPortAssertHandler g_assert_handler = nullptr;

VeskPortFaultHandler g_fault_handler = nullptr;

thread_local bool tl_altstack_installed = false;

void fault_trampoline(int signo, siginfo_t* info, void* ucontext) {
    if (g_fault_handler) g_fault_handler(signo, info, ucontext);
    signal(signo, SIG_DFL);
    raise(signo);
}

}  // namespace

void ensure_thread_altstack() {
    if (tl_altstack_installed) return;
    void* mem =
        mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = kAltStackSize;
    sigaltstack(&ss, nullptr);
    tl_altstack_installed = true;
}

uint8_t* map_altstack() {
    void* mem =
        mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    VK_ASSERT(mem != MAP_FAILED);
    return static_cast<uint8_t*>(mem);
}

void install_altstack(const TCB* t) {
    stack_t ss{};
    ss.ss_sp = t->altstack;
    ss.ss_size = kAltStackSize;
    sigaltstack(&ss, nullptr);
    tl_altstack_installed = true;
}

bool is_halting_thread() {
    return g_halted.load() && pthread_equal(g_halt_thread.load(), pthread_self());
}

[[noreturn]] void assert_fail(const char* file, int line) {
    vesk_port_assert_failed(file, line);
    vesk_host_abort();
}

}  // namespace vk

using namespace vk;

extern "C" {

void vesk_port_assert_failed(const char* file, int line) {
    // The assertion may fire inside a kernel call that holds the kernel's lock; stopping the
    // world first lets the crash routine ask the kernel for names and figures from here.
    vesk_port_halt_world();
    if (g_assert_handler) g_assert_handler(file, line);
    vAssertCalled(file, line);
    vesk_host_abort();
}

__attribute__((weak)) void vAssertCalled(const char* file, int line) {
    fprintf(stderr, "FreeRTOS Assert at %s:%d\n", file, line);
    vesk_host_abort();
}

void vesk_port_set_assert_handler(VeskPortAssertHandler handler) {
    g_assert_handler = handler;
}

void vesk_port_set_fault_handler(VeskPortFaultHandler handler) {
    g_fault_handler = handler;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    if (handler) {
        sa.sa_sigaction = fault_trampoline;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    } else {
        sa.sa_handler = SIG_DFL;
    }
    for (int signo : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(signo, &sa, nullptr);
    ensure_thread_altstack();
}

TaskHandle_t vesk_port_stack_guard_owner(const void* address) {
    const uint8_t* a = static_cast<const uint8_t*>(address);
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (TCB* t = K.all_head; t; t = t->all_next) {
        if (t->host_map && a >= t->host_map && a < t->host_map + page) {
            return handle_of(t);
        }
    }
    return nullptr;
}

void vesk_port_enter_exception(uint32_t exception) {
    tl_ipsr = exception;
}

void vesk_port_task_host_stack(TaskHandle_t task, void** low, size_t* size) {
    Lock lk;
    TCB* t = task ? task_of(task) : K.current;
    VK_ASSERT(t != nullptr);
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    *low = t->host_map + page;
    *size = t->host_map_size - page;
}

void vesk_port_halt_world(void) {
    bool expected = false;
    if (g_halted.compare_exchange_strong(expected, true)) {
        g_halt_thread.store(pthread_self());
    } else if (!is_halting_thread()) {
        // A second failure elsewhere while the first is being reported: wait for ever.
        for (;;) pause();
    }
    g_primask.store(1, std::memory_order_relaxed);
    tick_thread_notify();
    watchdog_wake();
}

bool vesk_port_is_halted(void) {
    return g_halted.load();
}

void vesk_host_abort(void) {
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
    _exit(134);
}

}  // extern "C"
