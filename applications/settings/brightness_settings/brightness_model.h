// The brightness of the front display, the back display and the status lights together, as one
// level (0..100) or the automatic mode; each service stores its own value.
#pragma once

#include <stdint.h>

#include <vesk/core/vesk_string.h>

typedef enum : uint8_t {
    BrightnessModeManual = 0,
    BrightnessModeAuto = 1,
    BrightnessModesCount = 2,
} BrightnessMode;

typedef struct BrightnessModel BrightnessModel;

// Opens and closes "front_display", "back_display" and "status_lights".
BrightnessModel* brightness_model_alloc(void);
void brightness_model_free(BrightnessModel* model);
// A level above 100 stops the system. Back display, front display, status lights, in that order.
void brightness_model_set(BrightnessModel* model, uint8_t level);
void brightness_model_set_auto_mode(BrightnessModel* model);
// From the back display's value.
BrightnessMode brightness_model_get_mode(BrightnessModel* model);
uint8_t brightness_model_get(BrightnessModel* model);
// "Auto" or "<level>%".
void brightness_model_format(BrightnessModel* model, VeskString* out);
