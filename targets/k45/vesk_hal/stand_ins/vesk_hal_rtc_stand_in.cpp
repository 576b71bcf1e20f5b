// Stand-in of the rtc module until it is built: its start-up steps, weak, doing nothing but
// log the line of the real step where it logs one ("Init OK" under its tag), so that the
// order of the start-up is visible. Building the module removes this file.
#include "vesk_hal_rtc.h"

#include <vesk/core/log.h>

namespace {
constexpr char kTag[] = "VeskHalRtc";
}  // namespace

__attribute__((weak)) void vesk_hal_rtc_init_early(void) {}

__attribute__((weak)) void vesk_hal_rtc_init(void) {
    vesk_log_info(kTag, "Init OK");
}

__attribute__((weak)) void vesk_hal_rtc_deinit_early(void) {}

// The date a calendar without its marker starts from: 2026-01-01 00:00:00 (a Thursday).
__attribute__((weak)) DateTimeMs vesk_hal_rtc_get_datetime(void) {
    DateTimeMs now = {};
    now.dt.date = {2026, 1, 1, UTZ_THURSDAY};
    return now;
}
