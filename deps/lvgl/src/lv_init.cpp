// The library's start and end.
#include "lv_init.h"
#include "lv_internal.h"

namespace {

constinit bool initialized = false;

}  // namespace

void lv_init(void) {
    // A second call only logs a warning and returns, so no area is started twice.
    if (initialized) {
        LV_LOG_WARN("already initialized");
        return;
    }
    lv_tick_reset();
    lv_log_reset();
    lv_lock_init();
    lv_timer_core_init();
    lv_anim_core_init();
    lv_draw_init();
    lv_image_decoder_core_init();
    initialized = true;
}

void lv_deinit(void) {
    // Does nothing before lv_init. The image cache ends before the image decoders, so cached
    // pixels go before the decoder that made them. The lock ends last.
    if (!initialized) return;
    lv_display_core_deinit();
    lv_group_core_deinit();
    lv_image_cache_core_deinit();
    lv_image_decoder_core_deinit();
    lv_fs_core_deinit();
    lv_draw_deinit();
    lv_anim_core_deinit();
    lv_timer_core_deinit();
    lv_lock_deinit();
    initialized = false;
}

bool lv_is_initialized(void) {
    return initialized;
}
