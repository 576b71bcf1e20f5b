// The IP stack's start-up hook, its record and the preparation of its users' threads.
#include "network.h"

#include <lwip/api.h>
#include <lwip/tcpip.h>

#include <vesk/core/check.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

namespace {

constexpr uint32_t kStackStarted = 1u << 0;

// Runs in the stack's thread once the stack is set up. It tells the starting thread by a thread
// flag: a semaphore would be freed by the woken starter while this thread still returns from
// releasing it.
void network_tcpip_init_done_callback(void* context) {
    auto starter = static_cast<VeskThreadId>(context);
    vesk_check(starter != nullptr);
    vesk_thread_flags_set(starter, kStackStarted);
}

}  // namespace

void network_on_system_start(void) {
    tcpip_init(network_tcpip_init_done_callback, vesk_thread_get_current_id());
    const uint32_t flags = vesk_thread_flags_wait(kStackStarted, VeskFlagWaitAny, VeskWaitForever);
    vesk_check(flags == kStackStarted);
    vesk_record_create(RECORD_NETWORK, nullptr);
}

void network_init_current_thread(void) {
    netconn_thread_init();
}

void network_deinit_current_thread(void) {
    netconn_thread_cleanup();
}
