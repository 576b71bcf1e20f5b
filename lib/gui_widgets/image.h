// The image widget: an image of the GUI library inside a widget, its source a file read through
// the library's file-system driver (storage paths work) and kept in the library's image cache.
//
// A file that cannot be read (missing, cut short, not an image, claiming sizes beyond the
// library's limits) leaves the source empty and shows the 9 x 9 load-error image instead; it
// never stops the system. Every call is made with the GUI lock held; a null image or path stops
// the system.
#pragma once

#include "lvgl.h"
#include "widget.h"

typedef struct {
    Widget base;
    lv_obj_t* image;
} Image;

// An empty image under `parent`, sized to its content.
Image* image_alloc(lv_obj_t* parent);
void image_free(Image* image);
Widget* image_get_base(Image* image);

// Clears the source, then sets it to the file at `path`: true when the library read the image's
// header, else false with the load-error image shown. A path the cache holds is not read again.
bool image_set_source(Image* image, const char* path);
// The same after dropping the path from the image cache, so a file changed on storage is read
// again.
bool image_set_source_no_cache(Image* image, const char* path);

// "widget-image", sized to its content.
extern const lv_obj_class_t image_lvgl_class;
