// Draw tasks and layers, and the renderer's thread "swdraw" that runs them.
//
// The refreshing thread collects the tasks of one area under the global lock, hands the layer to
// the renderer's thread and waits until every task has run; the renderer never takes the lock and
// touches only the tasks, their layers' buffers and the descriptors' data.
#include <string.h>

#include "lv_draw_image.h"
#include "lv_draw_layer.h"
#include "lv_draw_sw.h"
#include "lv_internal.h"

namespace {

struct Renderer {
    lv_thread_t thread;
    lv_thread_sync_t request;  // a layer waits to be run, or the thread is to end
    lv_thread_sync_t done;     // the layer's tasks have run
    lv_mutex_t dispatching;    // one layer at a time: held from the hand-over to its end
    lv_layer_t* pending;
    bool exit;
    bool threaded;  // false where the binding gave no thread: the tasks run in the caller
};

constinit Renderer renderer{};

void renderer_main(void*) {
    for (;;) {
        lv_thread_sync_wait(&renderer.request);
        if (renderer.exit) return;
        // A wake-up with no layer handed over runs nothing.
        if (renderer.pending == nullptr) continue;
        lv_draw_sw_run_layer(renderer.pending);
        renderer.pending = nullptr;
        lv_thread_sync_signal(&renderer.done);
    }
}

void free_layer(lv_layer_t* layer) {
    lv_draw_free_tasks(layer);
    lv_free(layer->draw_buf->data);
    lv_free(layer->draw_buf);
    lv_free(layer);
}

}  // namespace

void lv_draw_init(void) {
    renderer = Renderer{};
    if (lv_thread_sync_init(&renderer.request) != LV_RESULT_OK) return;
    if (lv_thread_sync_init(&renderer.done) != LV_RESULT_OK) {
        lv_thread_sync_delete(&renderer.request);
        return;
    }
    if (lv_mutex_init(&renderer.dispatching) != LV_RESULT_OK) {
        lv_thread_sync_delete(&renderer.done);
        lv_thread_sync_delete(&renderer.request);
        return;
    }
    // One software draw unit, on a thread of high priority with 4 KiB of stack.
    if (lv_thread_init(&renderer.thread, "swdraw", LV_THREAD_PRIO_HIGH, renderer_main, 4096,
                       nullptr) != LV_RESULT_OK) {
        lv_mutex_delete(&renderer.dispatching);
        lv_thread_sync_delete(&renderer.done);
        lv_thread_sync_delete(&renderer.request);
        return;
    }
    renderer.threaded = true;
}

void lv_draw_deinit(void) {
    if (!renderer.threaded) return;
    renderer.exit = true;
    lv_thread_sync_signal(&renderer.request);
    lv_thread_delete(&renderer.thread);
    lv_mutex_delete(&renderer.dispatching);
    lv_thread_sync_delete(&renderer.done);
    lv_thread_sync_delete(&renderer.request);
    renderer.threaded = false;
}

void lv_draw_dispatch_layer(lv_layer_t* layer) {
    if (layer->draw_task_head == nullptr) return;
    if (renderer.threaded) {
        // Two threads may dispatch at once (a canvas finished outside the refresh): each waits
        // for its own layer, so no hand-over overwrites another.
        lv_mutex_lock(&renderer.dispatching);
        renderer.pending = layer;
        lv_thread_sync_signal(&renderer.request);
        lv_thread_sync_wait(&renderer.done);
        lv_mutex_unlock(&renderer.dispatching);
    } else {
        lv_draw_sw_run_layer(layer);
    }
    // Freed here, by the thread that allocated them.
    lv_draw_free_tasks(layer);
}

void lv_draw_free_tasks(lv_layer_t* layer) {
    lv_draw_task_t* t = layer->draw_task_head;
    layer->draw_task_head = nullptr;
    while (t != nullptr) {
        if (t->type == LV_DRAW_TASK_TYPE_LAYER) {
            free_layer(static_cast<lv_draw_layer_dsc_t*>(t->draw_dsc)->src_layer);
        } else if (t->type == LV_DRAW_TASK_TYPE_IMAGE) {
            lv_image_cache_release(static_cast<lv_draw_image_dsc_t*>(t->draw_dsc)->_entry);
        }
        lv_draw_task_t* next = t->next;
        lv_free(t->draw_dsc);
        lv_free(t);
        t = next;
    }
}

lv_draw_task_t* lv_draw_add_task(lv_layer_t* layer, const lv_area_t* coords,
                                 lv_draw_task_type_t type, const void* dsc, size_t dsc_size) {
    lv_area_t visible;
    if (!lv_area_intersect(&visible, coords, &layer->_clip_area)) return nullptr;
    auto* t = static_cast<lv_draw_task_t*>(lv_malloc_zeroed(sizeof(lv_draw_task_t)));
    LV_ASSERT_MALLOC(t);
    t->draw_dsc = lv_malloc(dsc_size);
    LV_ASSERT_MALLOC(t->draw_dsc);
    memcpy(t->draw_dsc, dsc, dsc_size);
    static_cast<lv_draw_dsc_base_t*>(t->draw_dsc)->layer = layer;
    static_cast<lv_draw_dsc_base_t*>(t->draw_dsc)->dsc_size = dsc_size;
    t->type = type;
    t->area = *coords;
    t->clip_area = visible;
    t->target_layer = layer;
    // Appended: tasks run in the order they were added.
    lv_draw_task_t** tail = &layer->draw_task_head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = t;
    return t;
}

lv_layer_t* lv_draw_layer_create(lv_layer_t* parent, const lv_area_t* area) {
    auto* layer = static_cast<lv_layer_t*>(lv_malloc_zeroed(sizeof(lv_layer_t)));
    LV_ASSERT_MALLOC(layer);
    auto* buf = static_cast<lv_draw_buf_t*>(lv_malloc_zeroed(sizeof(lv_draw_buf_t)));
    LV_ASSERT_MALLOC(buf);
    const auto w = static_cast<uint32_t>(lv_area_get_width(area));
    const auto h = static_cast<uint32_t>(lv_area_get_height(area));
    buf->header.magic = LV_IMAGE_HEADER_MAGIC;
    buf->header.cf = LV_COLOR_FORMAT_ARGB8888;
    buf->header.w = w;
    buf->header.h = h;
    buf->header.stride = w * 4;
    buf->data_size = w * h * 4;
    buf->data = static_cast<uint8_t*>(lv_malloc_zeroed(buf->data_size));  // transparent
    LV_ASSERT_MALLOC(buf->data);
    layer->draw_buf = buf;
    layer->buf_area = *area;
    layer->_clip_area = *area;
    layer->color_format = LV_COLOR_FORMAT_ARGB8888;
    layer->parent = parent;
    return layer;
}

void lv_draw_layer(lv_layer_t* parent, const lv_draw_layer_dsc_t* dsc, const lv_area_t* coords) {
    if (lv_draw_add_task(parent, coords, LV_DRAW_TASK_TYPE_LAYER, dsc, sizeof *dsc) != nullptr) {
        return;
    }
    free_layer(dsc->src_layer);  // nothing of it shows
}

lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    return static_cast<lv_layer_t*>(lv_event_get_param(e));
}

bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    const lv_area_t r = {a1->x1 > a2->x1 ? a1->x1 : a2->x1, a1->y1 > a2->y1 ? a1->y1 : a2->y1,
                         a1->x2 < a2->x2 ? a1->x2 : a2->x2, a1->y2 < a2->y2 ? a1->y2 : a2->y2};
    if (r.x1 > r.x2 || r.y1 > r.y2) return false;
    *res = r;
    return true;
}

void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    *res = {a1->x1 < a2->x1 ? a1->x1 : a2->x1, a1->y1 < a2->y1 ? a1->y1 : a2->y1,
            a1->x2 > a2->x2 ? a1->x2 : a2->x2, a1->y2 > a2->y2 ? a1->y2 : a2->y2};
}

bool lv_area_is_in(const lv_area_t* ain, const lv_area_t* aholder) {
    return ain->x1 >= aholder->x1 && ain->y1 >= aholder->y1 && ain->x2 <= aholder->x2 &&
           ain->y2 <= aholder->y2;
}

uint32_t lv_area_get_size(const lv_area_t* area) {
    if (area->x2 < area->x1 || area->y2 < area->y1) return 0;
    return static_cast<uint32_t>(lv_area_get_width(area)) *
           static_cast<uint32_t>(lv_area_get_height(area));
}
