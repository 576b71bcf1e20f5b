// The host processor that runs the tasks' threads.
//
// Only the token holder runs firmware code, so the tasks need one host processor between them.
// Keeping all their threads on one makes each handover of the token a wake-up on the processor
// that the giver is about to leave idle, which the host serves at once; spread over several, each
// handover waits for another processor to wake up or to finish its current job, and every task
// switch costs that wait. Interrupt threads, the tick and the watchdog keep the whole machine, and
// so does a board's thread that a task starts (vesk_port_host_thread_attr).
#include <sched.h>

#include "kernel_internal.h"

namespace vk {

namespace {

// The processors the reset context may use when the kernel is set up: those of host threads.
cpu_set_t g_host_cpus;
bool g_host_cpus_known = false;

}  // namespace

int host_cpu_for_tasks() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    g_host_cpus = allowed;
    g_host_cpus_known = true;
    // The caller's own processor when it may use it (parallel runs spread as their starters do),
    // else the first one it may use.
    const int current = sched_getcpu();
    if (current >= 0 && current < CPU_SETSIZE && CPU_ISSET(current, &allowed)) return current;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) return cpu;
    }
    return -1;
}

void keep_on_task_cpu(pthread_attr_t* attr, int cpu) {
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // Without it the thread runs anywhere, only slower to hand over.
    (void)pthread_attr_setaffinity_np(attr, sizeof one, &one);
}

}  // namespace vk

using namespace vk;

extern "C" void vesk_port_host_thread_attr(pthread_attr_t* attr) {
    Lock lk;
    if (g_host_cpus_known)
        (void)pthread_attr_setaffinity_np(attr, sizeof g_host_cpus, &g_host_cpus);
}
