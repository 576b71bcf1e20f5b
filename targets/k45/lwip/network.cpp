// The IP stack's start-up hook, its record and the preparation of its users' threads.
#include "network.h"

#include <lwip/api.h>
#include <lwip/tcpip.h>

#include <vesk/core/check.h>
#include <vesk/core/record.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/status.h>

namespace {

// Runs in the stack's thread once the stack is set up.
void network_tcpip_init_done_callback(void* context) {
    auto* started = static_cast<VeskSemaphore*>(context);
    vesk_check(started != nullptr);
    vesk_semaphore_release(started);
}

}  // namespace

void network_on_system_start(void) {
    VeskSemaphore* started = vesk_semaphore_alloc(1, 0);
    tcpip_init(network_tcpip_init_done_callback, started);
    vesk_check(vesk_semaphore_acquire(started, VeskWaitForever) == VeskStatusOk);
    vesk_semaphore_free(started);
    vesk_record_create(RECORD_NETWORK, nullptr);
}

void network_init_current_thread(void) {
    netconn_thread_init();
}

void network_deinit_current_thread(void) {
    netconn_thread_cleanup();
}
