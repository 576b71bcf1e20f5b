// The image widget over the GUI library's file images and image cache.
#include "image.h"

#include <vesk/core/check.h>

#include "anim_player.h"
#include "lv_image_cache.h"
#include "lv_image_decoder.h"
#include "widget_module.h"

namespace {

// The cast holds because the class gives each object sizeof(Image) bytes with the library object
// at its start; the inner image is a child, so deleting the widget deletes it too.
void image_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    reinterpret_cast<Image*>(obj)->image = lv_image_create(obj);
}

}  // namespace

constinit const lv_obj_class_t image_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-image", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
                        sizeof(Image), image_lvgl_constructor);

Image* image_alloc(lv_obj_t* parent) {
    return widget_module_create<Image>(&image_lvgl_class, parent);
}

void image_free(Image* image) {
    vesk_check(image);
    lv_obj_delete(&image->base.base);
}

Widget* image_get_base(Image* image) {
    vesk_check(image);
    return &image->base;
}

bool image_set_source(Image* image, const char* path) {
    vesk_check(image && path);
    // Clearing first means a path the library refuses leaves the source null, so the check below
    // cannot take the previous file's source for success.
    lv_image_set_src(image->image, nullptr);
    lv_image_set_src(image->image, path);
    if (lv_image_get_src(image->image) != nullptr) return true;
    lv_image_set_src(image->image, &I_load_error_9x9);
    return false;
}

bool image_set_source_no_cache(Image* image, const char* path) {
    vesk_check(image && path);
    // Dropping the cache entry makes the next set read the file from storage again.
    lv_image_cache_drop(path);
    return image_set_source(image, path);
}
