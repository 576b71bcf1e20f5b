/*
 * Holds the front display, back display and status lights services opened from the record store,
 * and sends one level or the automatic marker to all three, each scaled through its own range.
 * Reads go only to the back display: its stored value decides both the mode and the level shown,
 * and the other two are not read here. brightness_model_free closes the three records the alloc
 * opened.
 */
#include "brightness_model.h"

#include <back_display.h>
#include <front_display.h>
#include <status_lights.h>
#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>

#include "brightness_levels.h"

struct BrightnessModel {
    FrontDisplaySrv* front;
    BackDisplaySrv* back;
    StatusLights* lights;
};

BrightnessModel* brightness_model_alloc(void) {
    auto* model = static_cast<BrightnessModel*>(memmgr_malloc(sizeof(BrightnessModel)));
    model->front = static_cast<FrontDisplaySrv*>(vesk_record_open(RECORD_FRONT_DISPLAY));
    model->back = static_cast<BackDisplaySrv*>(vesk_record_open(RECORD_BACK_DISPLAY));
    model->lights = static_cast<StatusLights*>(vesk_record_open(RECORD_STATUS_LIGHTS));
    return model;
}

void brightness_model_free(BrightnessModel* model) {
    vesk_check(model != nullptr);
    // Records are closed in the reverse order of opening.
    vesk_record_close(RECORD_STATUS_LIGHTS);
    vesk_record_close(RECORD_BACK_DISPLAY);
    vesk_record_close(RECORD_FRONT_DISPLAY);
    memmgr_free(model);
}

void brightness_model_set(BrightnessModel* model, uint8_t level) {
    vesk_check(model != nullptr && level <= 100);
    // Level 40 gives the back display 43, the front display 55 and the status lights 40.
    back_display_set_brightness(model->back, brightness_from_model(level, brightness_range_back.min,
                                                                   brightness_range_back.max));
    front_display_set_brightness(
        model->front,
        brightness_from_model(level, brightness_range_front.min, brightness_range_front.max));
    status_lights_set_brightness(
        model->lights,
        brightness_from_model(level, brightness_range_lights.min, brightness_range_lights.max));
}

void brightness_model_set_auto_mode(BrightnessModel* model) {
    vesk_check(model != nullptr);
    back_display_set_brightness(model->back, BRIGHTNESS_AUTO);
    front_display_set_brightness(model->front, BRIGHTNESS_AUTO);
    status_lights_set_brightness(model->lights, BRIGHTNESS_AUTO);
}

BrightnessMode brightness_model_get_mode(BrightnessModel* model) {
    vesk_check(model != nullptr);
    // Any back value other than BRIGHTNESS_AUTO counts as manual.
    return back_display_get_brightness(model->back) == BRIGHTNESS_AUTO ? BrightnessModeAuto
                                                                       : BrightnessModeManual;
}

uint8_t brightness_model_get(BrightnessModel* model) {
    vesk_check(model != nullptr);
    return brightness_to_model(back_display_get_brightness(model->back), brightness_range_back.min,
                               brightness_range_back.max);
}

void brightness_model_format(BrightnessModel* model, VeskString* out) {
    vesk_check(model != nullptr && out != nullptr);
    // 8 bytes hold "Auto" or "100%" with the terminator.
    char text[8];
    brightness_format(back_display_get_brightness(model->back), text, sizeof(text));
    vesk_string_set_str(out, text);
}
