// The front display service's state and rules as pure logic: what each message and each fade
// tick changes, and what the service must then do (copy the frame, send the last frame, rebuild
// the gamma table, save the setting, start or stop the fade, start or stop the matrix). The
// service thread applies the actions; the state is only changed here.
//
// Sound forms kept here: a frame drawn while blanked still replaces the last frame (only its
// send is suppressed), so the unblank shows what was drawn meanwhile; a fade tick sends the
// frame itself when nothing is in flight, so a fade reaches the LEDs on a static screen; the
// setting is kept within 0..100 or automatic, so an unblank fade always ends; while a fade runs
// the table is built from the fade's value, and a finished unblank ends on the effective value.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeBlanking = 3,
    FrontDisplayMessageTypeLightSensor = 4,
    FrontDisplayMessageTypeOn = 5,
    FrontDisplayMessageTypeOff = 6,
} FrontDisplayMessageType;

struct FrontDisplayState {
    uint32_t sensor_level;  // last light level 0..10
    bool enabled;           // the matrix is running
    bool send_in_progress;  // a frame is on its way to the chips
    bool need_update;       // the last frame must be sent again
    bool is_blanked;
    bool fading;                  // the fade timer runs
    uint8_t brightness_override;  // the setting: 0..100, or 255 automatic
    uint8_t brightness_current;   // the fade's present value
};

struct FrontDisplayActions {
    bool copy_frame;     // copy the drawn frame into the last frame
    bool rebuild_gamma;  // rebuild the gamma table with gamma_brightness
    uint8_t gamma_brightness;
    bool save_setting;  // write the setting as "brightness" into the configuration file
    bool start_fade;    // start the 16 ms fade timer
    bool stop_fade;
    bool start_matrix;  // power-cycle the supply and start the matrix
    bool stop_matrix;
    bool send;  // send the last frame (send_in_progress is already set)
};

// The state at start-up from the stored setting (a missing file or key reads as 255). True in
// `*rewrite` when the stored value was out of range and the file should get the value used.
FrontDisplayState front_display_state_init(int32_t stored_brightness, bool* rewrite);
// The matrix started at boot (a ready battery).
void front_display_state_started(FrontDisplayState* s);

// One message; `value` is the brightness, the blanking flag (0 / 1) or the light level.
FrontDisplayActions front_display_state_handle(FrontDisplayState* s, FrontDisplayMessageType type,
                                               int32_t value);
// One 16 ms tick of the fade timer.
FrontDisplayActions front_display_state_fade_tick(FrontDisplayState* s);

uint8_t front_display_state_effective(const FrontDisplayState* s);
// The brightness the gamma table is built with.
uint8_t front_display_state_to_apply(const FrontDisplayState* s);
