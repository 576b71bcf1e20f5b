// The sound settings' volume: the audio service's float 0.0..1.0 and the application's percent
// 0..100, shown in steps of 5.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The volume x 100 truncated, then rounded up to a multiple of 5 (0.53 gives 55, 0.50 gives 50);
// a volume outside 0.0..1.0 counts as the nearest end.
uint8_t volume_to_model(float volume);
// The percent x 0.01; a percent above 100 counts as 100.
float volume_from_model(uint8_t percent);
// The settings menu's extra text: "<percent>%".
void volume_format(uint8_t percent, char* out, size_t out_size);
