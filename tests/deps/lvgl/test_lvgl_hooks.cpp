// The program's hooks: the tick, the delay, the log with its format and levels, the memory of
// zero-byte requests, and the assertions that stop the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lvgl_test_support.h"

namespace {

using LvglHooks = LvglTest;

std::vector<uint32_t> delays;

TEST_F(LvglHooks, TickAndDelay) {
    now = 0xFFFFFFF0u;  // across the wrap
    const uint32_t before = lv_tick_get();
    now += 0x20;
    EXPECT_EQ(lv_tick_elaps(before), 0x20u);

    // Without a callback the tick is the sum of lv_tick_inc, and the delay waits on it.
    lv_tick_set_cb(nullptr);
    const uint32_t start = lv_tick_get();
    lv_tick_inc(5);
    lv_tick_inc(7);
    EXPECT_EQ(lv_tick_elaps(start), 12u);

    lv_delay_set_cb([](uint32_t ms) { delays.push_back(ms); });
    lv_delay_ms(16);
    EXPECT_EQ(delays, std::vector<uint32_t>{16});
}

TEST_F(LvglHooks, LogFormatAndLevels) {
    log_lines.clear();
    LV_LOG_TRACE("not built in %d", 1);
    LV_LOG_INFO("not built in %d", 2);
    LV_LOG_WARN("a warning %d", 3);
    LV_LOG_ERROR("an error %s", "text");
    LV_LOG_USER("for the user");
    EXPECT_EQ(log_lines, (std::vector<std::string>{
                             "[Warn] TestBody: a warning 3\n",
                             "[Error] TestBody: an error text\n",
                             "[User] TestBody: for the user\n",
                         }));
    lv_log_register_print_cb(nullptr);
    LV_LOG_ERROR("nowhere");
    EXPECT_EQ(log_lines.size(), 3u);
}

TEST_F(LvglHooks, ZeroByteRequestsGetASharedBlock) {
    void* a = lv_malloc(0);
    void* b = lv_malloc_zeroed(0);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    lv_free(a);  // ignored
    void* grown = lv_realloc(a, 16);
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, a);
    EXPECT_EQ(lv_realloc(grown, 0), a);  // frees, gives the shared block back
}

using LvglHooksDeathTest = LvglTest;

// A failed check logs the expression and stops with a trap; taking the non-recursive global
// lock twice in one thread is one (on the device it would never return).
TEST_F(LvglHooksDeathTest, FailedChecksStop) {
    EXPECT_DEATH(lv_assert_failed("1 == 2", "here.cpp", 7), "");
    EXPECT_DEATH(
        {
            lv_lock();
            lv_lock();
        },
        "");
    log_lines.clear();
    // The message before the stop.
    EXPECT_DEATH(
        {
            lv_log_register_print_cb([](lv_log_level_t, const char* line) { fputs(line, stderr); });
            lv_style_t style;
            lv_style_init(&style);
            lv_style_set_prop(&style, LV_STYLE_PROP_INV, lv_style_value_t{});
        },
        "Asserted at expression: info_of\\(prop\\) != nullptr");
}

}  // namespace
