// The status route's uptime form: days, then the hours within the day, minutes and seconds, two
// digits at least each.
#include <gtest/gtest.h>

#include "http_api_status.h"

TEST(WebServerStatus, UptimeForm) {
    const struct {
        uint32_t seconds;
        const char* text;
    } rows[] = {
        {0, "00d 00h 00m 00s"},
        {59, "00d 00h 00m 59s"},
        {26 * 3600 + 3 * 60, "01d 02h 03m 00s"},
        {99 * 86400 + 23 * 3600 + 59 * 60 + 59, "99d 23h 59m 59s"},
        {UINT32_MAX, "49710d 06h 28m 15s"},
    };
    for (const auto& row : rows) {
        char text[kHttpApiUptimeSize];
        http_api_status_format_uptime(row.seconds, text);
        EXPECT_STREQ(text, row.text) << row.seconds;
    }
}
