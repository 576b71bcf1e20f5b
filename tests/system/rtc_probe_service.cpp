// A module of its own for a test build of the simulator: the SNTP service's entry (on the device
// the service that keeps the clock set) logs the real-time clock's timestamp once at its start,
// for a test to hold against the host's clock, then waits as a service does.
#include <stdint.h>

#include <vesk/core/log.h>
#include <vesk/core/status.h>
#include <vesk/core/thread.h>
#include <vesk_hal_rtc.h>

int32_t sntp_srv(void* context) {
    (void)context;
    vesk_log_info("RtcProbe", "RTC timestamp %lu",
                  static_cast<unsigned long>(vesk_hal_rtc_get_timestamp()));
    for (;;) (void)vesk_thread_flags_wait(1, VeskFlagWaitAny, VeskWaitForever);
}
