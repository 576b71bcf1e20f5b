// The time left as the timer card shows it: "MM:SS" below an hour, "H:MM:SS" from an hour on.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Writes the text into `text` of `size` bytes (at least 16 hold every value).
void vorn_format_time_left(char* text, size_t size, uint32_t remaining_s);
