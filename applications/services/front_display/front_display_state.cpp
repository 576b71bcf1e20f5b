/*
 * Turns each message and fade tick into a change of FrontDisplayState plus a set of actions for
 * the service thread to carry out. Every path ends in flush, so sending the last frame is decided
 * in one place. A frame goes out only when the matrix runs, nothing is in flight and need_update
 * is set.
 */
#include "front_display_state.h"

#include <led_matrix_tables.h>

namespace {

// The table follows front_display_state_to_apply, which reads is_blanked, fading and
// brightness_current, so call this only after those fields are updated.
void rebuild(const FrontDisplayState* s, FrontDisplayActions* a) {
    a->rebuild_gamma = true;
    a->gamma_brightness = front_display_state_to_apply(s);
}

// The rule after every message and tick: a running matrix with nothing in flight sends the
// last frame when it must.
void flush(FrontDisplayState* s, FrontDisplayActions* a) {
    // Draws made during a send only set need_update, so however many arrive, one send follows the
    // DrawEnd.
    if (s->enabled && !s->send_in_progress && s->need_update) {
        s->need_update = false;
        s->send_in_progress = true;
        a->send = true;
    }
}

}  // namespace

FrontDisplayState front_display_state_init(int32_t stored_brightness, bool* rewrite) {
    FrontDisplayState s{};
    s.brightness_override = front_display_brightness_setting(stored_brightness);
    // True whenever the setting used differs from the stored number, so the file gets the value
    // actually applied.
    if (rewrite != nullptr) *rewrite = s.brightness_override != stored_brightness;
    return s;
}

void front_display_state_started(FrontDisplayState* s) {
    s->enabled = true;
    s->need_update = true;
}

uint8_t front_display_state_effective(const FrontDisplayState* s) {
    return front_display_effective_brightness(s->brightness_override, s->sensor_level);
}

uint8_t front_display_state_to_apply(const FrontDisplayState* s) {
    return front_display_brightness_to_apply(s->is_blanked, s->fading, s->brightness_current,
                                             front_display_state_effective(s));
}

FrontDisplayActions front_display_state_handle(FrontDisplayState* s, FrontDisplayMessageType type,
                                               int32_t value) {
    FrontDisplayActions a{};
    switch (type) {
        case FrontDisplayMessageTypeDraw:
            a.copy_frame = true;
            // The frame is still copied, so an unblank shows it.
            if (s->is_blanked) break;
            s->need_update = true;
            break;
        case FrontDisplayMessageTypeDrawEnd:
            // Frees the slot; the flush below sends a frame that waited meanwhile.
            s->send_in_progress = false;
            break;
        case FrontDisplayMessageTypeBrightness:
            s->brightness_override = front_display_brightness_setting(value);
            a.save_setting = true;
            rebuild(s, &a);
            s->need_update = true;
            break;
        case FrontDisplayMessageTypeBlanking: {
            const bool blanked = value != 0;
            // A repeated request neither restarts nor reverses the fade.
            if (blanked == s->is_blanked) break;
            s->is_blanked = blanked;
            // A fade already running only changes direction and goes on from brightness_current,
            // so the level does not jump. A new blank starts at the effective value and a new
            // unblank starts at 0.
            if (!s->fading) {
                s->brightness_current = blanked ? front_display_state_effective(s) : 0;
                s->fading = true;
                a.start_fade = true;
            }
            break;
        }
        case FrontDisplayMessageTypeLightSensor:
            s->sensor_level = value < 0 ? 0u : static_cast<uint32_t>(value);
            rebuild(s, &a);
            s->need_update = true;
            break;
        case FrontDisplayMessageTypeOn:
            if (s->enabled) break;
            a.start_matrix = true;
            // The gamma value travels with start_matrix rather than rebuild_gamma.
            a.gamma_brightness = front_display_state_to_apply(s);
            s->enabled = true;
            s->need_update = true;
            break;
        case FrontDisplayMessageTypeOff:
            // A matrix that never started (no ready battery at boot) has nothing to release.
            a.stop_matrix = s->enabled;
            s->enabled = false;
            // Cleared so the first flush after On is not held by a send cut off here.
            s->send_in_progress = false;
            break;
    }
    flush(s, &a);
    return a;
}

FrontDisplayActions front_display_state_fade_tick(FrontDisplayState* s) {
    FrontDisplayActions a{};
    // With no fade running, no flush happens either.
    if (!s->fading) return a;
    const FrontDisplayFade f = front_display_fade_step(
        s->brightness_current, front_display_state_effective(s), s->is_blanked);
    // A finished step leaves brightness_current as it was.
    if (f.finished) {
        s->fading = false;
        a.stop_fade = true;
        // An unblank that overshot ends on the effective value.
        if (!s->is_blanked && s->brightness_current != front_display_state_effective(s)) {
            rebuild(s, &a);
            s->need_update = true;
        }
    } else {
        s->brightness_current = f.current;
        rebuild(s, &a);
        s->need_update = true;
    }
    flush(s, &a);
    return a;
}
