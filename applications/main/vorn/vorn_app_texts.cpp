// The card's text of the time left.
#include <stdio.h>

#include "vorn_app_texts.h"

void vorn_format_time_left(char* text, size_t size, uint32_t remaining_s) {
    const unsigned long seconds = remaining_s % 60;
    // Below 3600 s, minutes lead: 754 s gives 754 / 60 = 12 and 754 % 60 = 34, so "12:34". From an
    // hour on, hours lead: 3725 s gives 1, then 62 % 60 = 2, then 5, so "1:02:05".
    if (remaining_s < 3600) {
        snprintf(text, size, "%02lu:%02lu", static_cast<unsigned long>(remaining_s / 60), seconds);
    } else {
        snprintf(text, size, "%lu:%02lu:%02lu", static_cast<unsigned long>(remaining_s / 3600),
                 static_cast<unsigned long>(remaining_s / 60 % 60), seconds);
    }
}
