// The element model of the Canvas application; see canvas_model.h.
#include "canvas_model.h"

#include <stdlib.h>
#include <string.h>

#include <vesk/core/check.h>

namespace {

// An element's lifetime: a number of seconds, or none.
constexpr uint64_t kUnlimited = UINT64_MAX;

// A timeout takes precedence over a deadline. A deadline yields the seconds left, for example
// display_until 1000 at now 940 gives 60. A deadline at or before now gives 0, which means remove.
// Neither gives kUnlimited.
uint64_t lifetime_of(CanvasModel* model, const CanvasElement* element) {
    if (element->timeout != 0) return element->timeout;
    if (element->display_until > 0) {
        const int64_t now = model->ops->now(model->ops_context);
        return element->display_until > now ? static_cast<uint64_t>(element->display_until - now)
                                            : 0;
    }
    return kUnlimited;
}

// The timer is freed before the context it was allocated with, so no timer is left holding that
// context.
void free_timer(CanvasModel* model, CanvasWidget* widget) {
    if (widget->timeout_timer != nullptr) {
        model->ops->timer_free(model->ops_context, widget->timeout_timer);
        widget->timeout_timer = nullptr;
    }
    if (widget->timeout_context != nullptr) {
        free(widget->timeout_context->id);
        free(widget->timeout_context);
        widget->timeout_context = nullptr;
    }
    widget->lifetime_left_ms = 0;
}

// For example, 5,000,000,000 ms starts the timer at kCanvasTimerPartMs (4,294,967,000) and keeps
// 705,033,000 in lifetime_left_ms for the next firing.
void arm(CanvasModel* model, CanvasWidget* widget, uint64_t ms) {
    const uint32_t part = ms > kCanvasTimerPartMs ? kCanvasTimerPartMs : static_cast<uint32_t>(ms);
    widget->lifetime_left_ms = ms - part;
    model->ops->timer_start(model->ops_context, widget->timeout_timer, part);
}

// Only unlinks and frees. The callers run update_all afterwards for the mirror rule and the end;
// remove_all leaves that to its own callers.
void remove_widget(CanvasModel* model, CanvasWidget* widget) {
    free_timer(model, widget);
    model->ops->remove(model->ops_context, widget->object, widget->type);
    model->widgets.remove(widget);
    free(widget->id);
    free(widget);
}

// Always takes the front widget, because remove_widget unlinks it.
void remove_all(CanvasModel* model) {
    while (CanvasWidget* widget = model->widgets.front()) remove_widget(model, widget);
}

// The mirror shows while no widget is on the back display; with none left the application ends.
void update_all(CanvasModel* model) {
    // A single widget on the back display is enough to hide the mirror.
    bool back_used = false;
    for (CanvasWidget* w = model->widgets.front(); w != nullptr; w = model->widgets.next(w)) {
        if (w->display == GuiDisplayIdBack) back_used = true;
    }
    model->ops->set_mirror_visible(model->ops_context, !back_used);
    // After finished is set, every later update and clear is refused.
    if (model->widgets.empty()) {
        model->finished = true;
        model->ops->finish(model->ops_context);
    }
}

// All refusals come before any change, so a refused element leaves the model exactly as it was.
bool element_update(CanvasModel* model, const CanvasElement* element) {
    vesk_check(element->id != nullptr);
    CanvasWidget* widget = canvas_model_find(model, element->id);
    if (widget != nullptr && widget->type != element->type) return false;
    if (element->timeout != 0 && element->display_until != 0) return false;

    const uint64_t lifetime = lifetime_of(model, element);
    // A lifetime of 0 with no matching widget changes nothing and still counts as applied.
    if (lifetime == 0) {
        if (widget != nullptr) remove_widget(model, widget);
        return true;
    }
    if (widget != nullptr && widget->display != element->display) {
        // Its object lives on the other display's root: it is made again on the new one.
        model->ops->remove(model->ops_context, widget->object, widget->type);
        widget->object = nullptr;
        widget->display = element->display;
    }
    if (widget == nullptr) {
        widget = static_cast<CanvasWidget*>(calloc(1, sizeof(CanvasWidget)));
        widget->id = strdup(element->id);
        widget->type = element->type;
        widget->display = element->display;
        model->widgets.push_back(widget);
    }
    // show receives a null object for a new widget or one just moved to another display, so it
    // creates the object on the right root.
    widget->object = model->ops->show(model->ops_context, widget->object, element);

    // A timer from an earlier lifetime is freed so that it no longer removes the widget.
    if (lifetime == kUnlimited) {
        free_timer(model, widget);
        return true;
    }
    // The context and the timer are created once per widget and reused. A later update only
    // re-arms the same timer with the new lifetime.
    if (widget->timeout_context == nullptr) {
        widget->timeout_context =
            static_cast<CanvasWidgetTimeoutContext*>(calloc(1, sizeof(CanvasWidgetTimeoutContext)));
        widget->timeout_context->canvas = model;
        widget->timeout_context->id = strdup(element->id);
    }
    if (widget->timeout_timer == nullptr) {
        widget->timeout_timer =
            model->ops->timer_alloc(model->ops_context, widget->timeout_context);
    }
    // Seconds of a 64-bit count: at most 2^32 x 1000 ms from a timeout, and a deadline's
    // difference below 2^63 s, which fits in milliseconds as well as it may.
    const uint64_t ms = lifetime > UINT64_MAX / 1000 ? UINT64_MAX : lifetime * 1000;
    // Re-arming replaces any remaining lifetime_left_ms from an earlier update.
    arm(model, widget, ms);
    return true;
}

}  // namespace

// Until the first update there is no owner and nothing is finished.
void canvas_model_init(CanvasModel* model, const CanvasModelOps* ops, void* ops_context) {
    vesk_check(model != nullptr && ops != nullptr);
    *model = {};
    model->ops = ops;
    model->ops_context = ops_context;
    model->priority = INT32_MIN;
}

// Does not call update_all, so neither the mirror rule nor finish runs.
void canvas_model_deinit(CanvasModel* model) {
    remove_all(model);
    free(model->app_id);
    model->app_id = nullptr;
}

bool canvas_model_update(CanvasModel* model, const char* app_id, int32_t priority,
                         const CanvasElementList* elements) {
    // Callers must pass a non-negative priority and non-null arguments.
    vesk_check(app_id != nullptr && elements != nullptr && priority >= 0);
    if (model->finished) return false;
    if (model->app_id == nullptr) {
        model->app_id = strdup(app_id);
    } else if (strcmp(model->app_id, app_id) != 0) {
        // A new owner: the old widgets go, but the application keeps running for the new ones.
        remove_all(model);
        free(model->app_id);
        model->app_id = strdup(app_id);
    }
    model->priority = priority;
    bool applied = true;
    // Elements before a refused one remain applied. The mirror rule and the end check below still
    // run.
    for (size_t i = 0; i < elements->count && applied; ++i) {
        applied = element_update(model, &elements->items[i]);
    }
    update_all(model);
    return applied;
}

// A null id clears regardless of owner. The owner string is kept, but the model is finished
// afterwards anyway.
bool canvas_model_clear(CanvasModel* model, const char* app_id) {
    if (model->finished) return false;
    if (app_id != nullptr && model->app_id != nullptr && strcmp(app_id, model->app_id) != 0) {
        return false;
    }
    remove_all(model);
    update_all(model);
    // Set after update_all, which has already marked the model finished because no widget is left.
    model->priority = INT32_MIN;
    return true;
}

int32_t canvas_model_priority(const CanvasModel* model) {
    return model->priority;
}

// A widget's timer is freed together with the widget, so a firing timer always finds its widget;
// the check enforces this.
void canvas_model_timer_fired(CanvasWidgetTimeoutContext* timeout_context) {
    vesk_check(timeout_context != nullptr);
    CanvasModel* model = timeout_context->canvas;
    CanvasWidget* widget = canvas_model_find(model, timeout_context->id);
    vesk_check(widget != nullptr);
    // A positive lifetime_left_ms means only one part of a long lifetime has run out.
    if (widget->lifetime_left_ms > 0) {
        arm(model, widget, widget->lifetime_left_ms);
        return;
    }
    remove_widget(model, widget);
    update_all(model);
}

// Ends only when no update ever set an owner and nothing has ended the application yet.
void canvas_model_start_expired(CanvasModel* model) {
    if (model->app_id != nullptr || model->finished) return;
    model->finished = true;
    model->ops->finish(model->ops_context);
}

// Linear search by exact string match. id must not be null.
CanvasWidget* canvas_model_find(CanvasModel* model, const char* id) {
    for (CanvasWidget* w = model->widgets.front(); w != nullptr; w = model->widgets.next(w)) {
        if (strcmp(w->id, id) == 0) return w;
    }
    return nullptr;
}

// Walks the whole list each call.
size_t canvas_model_count(const CanvasModel* model) {
    size_t count = 0;
    for (CanvasWidget* w = model->widgets.front(); w != nullptr; w = model->widgets.next(w)) {
        ++count;
    }
    return count;
}
