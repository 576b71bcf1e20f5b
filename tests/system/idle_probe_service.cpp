// A module of its own for a test build of the simulator: the timer service's entry (on the device
// the focus timer) idles for a device minute from its start, then logs that it has, and waits as
// a service does; meanwhile every firmware context of the device waits.
#include <stdint.h>

#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/status.h>
#include <vesk/core/thread.h>

int32_t vorn_timer_srv(void* context) {
    (void)context;
    const uint32_t start = vesk_get_tick();
    vesk_delay_ms(60000);
    vesk_log_info("IdleProbe", "Idled a device minute: %lu ticks",
                  static_cast<unsigned long>(vesk_get_tick() - start));
    for (;;) (void)vesk_thread_flags_wait(1, VeskFlagWaitAny, VeskWaitForever);
}
