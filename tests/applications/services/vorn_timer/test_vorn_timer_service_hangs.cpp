// The timer service's waits between threads, each case bounded by a watchdog of board time.
#include <gtest/gtest.h>

#include "vorn_timer_service_test_support.h"

using namespace vorn_timer_test;

namespace vorn_timer_test {
World* g_world = nullptr;
}

uint64_t vesk_hal_rtc_get_timestamp_ms(void) {
    return static_cast<uint64_t>(calendar_now(*g_world));
}

namespace {

World g_w;

}  // namespace
