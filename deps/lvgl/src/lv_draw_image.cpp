// The image draw call: the task holds the decoded pixels until it is freed.
#include "lv_draw_image.h"

#include <string.h>

#include "lv_internal.h"

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc) {
    memset(dsc, 0, sizeof *dsc);
    dsc->opa = LV_OPA_COVER;
    dsc->recolor = lv_color_black();
    dsc->recolor_opa = LV_OPA_TRANSP;
}

void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords) {
    // An opacity of 0 or 1, or no source, queues nothing and takes no cache entry.
    if (dsc->opa < 2 || dsc->src == nullptr) return;
    lv_area_t visible;
    // The clip test only decides whether to draw; the task is still given the full coords, so the
    // renderer clips again.
    if (!lv_area_intersect(&visible, coords, &layer->_clip_area)) return;
    // From here the acquired cache entry must reach a task or be released.
    lv_image_cache_entry_t* entry = lv_image_cache_acquire(dsc->src);
    if (entry == nullptr) return;
    // The caller's descriptor is const, so the entry goes into a local copy, which is handed over
    // with its size.
    lv_draw_image_dsc_t copy = *dsc;
    copy._entry = entry;
    if (lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_IMAGE, &copy, sizeof copy) == nullptr) {
        // No task was made, so the entry is released here rather than left acquired.
        lv_image_cache_release(entry);
    }
}
