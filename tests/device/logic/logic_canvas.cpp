// The Canvas application's element model on the device's instruction set: lifetimes armed in
// parts, the owner and priority rules, the refusals.
#include <stdlib.h>
#include <string.h>

#include <canvas_model.h>

#include "logic_test.h"

namespace {

struct Fake {
    uint32_t objects = 0;
    uint32_t timers = 0;
    uint32_t last_interval = 0;
    bool mirror = true;
    uint32_t finishes = 0;
};
Fake g_fake;
// One slot a timer: enough for these cases.
CanvasWidgetTimeoutContext* g_timer_context = nullptr;
int g_timer_token = 0;

void* show(void*, void* object, const CanvasElement*) {
    if (object != nullptr) return object;
    ++g_fake.objects;
    return malloc(1);
}
void remove(void*, void* object, CanvasElementType) {
    if (object == nullptr) return;
    --g_fake.objects;
    free(object);
}
void set_mirror_visible(void*, bool visible) {
    g_fake.mirror = visible;
}
void* timer_alloc(void*, CanvasWidgetTimeoutContext* context) {
    ++g_fake.timers;
    g_timer_context = context;
    return &g_timer_token;
}
void timer_start(void*, void*, uint32_t interval_ms) {
    g_fake.last_interval = interval_ms;
}
void timer_free(void*, void*) {
    --g_fake.timers;
}
uint32_t now(void*) {
    return 1000000;
}
void finish(void*) {
    ++g_fake.finishes;
}
const CanvasModelOps kOps = {show, remove, set_mirror_visible, timer_alloc, timer_start, timer_free,
                             now,  finish};

CanvasElementList one_text(const char* id, uint32_t timeout, int64_t until, GuiDisplayId display) {
    CanvasElementList list = {};
    CanvasElement* e = canvas_element_list_push(&list);
    e->id = strdup(id);
    e->type = CanvasElementTypeText;
    e->text.text_str = strdup("x");
    e->timeout = timeout;
    e->display_until = until;
    e->display = display;
    return list;
}

bool update(CanvasModel* model, const char* owner, const char* id, uint32_t timeout, int64_t until,
            GuiDisplayId display = GuiDisplayIdFront) {
    CanvasElementList list = one_text(id, timeout, until, display);
    const bool applied = canvas_model_update(model, owner, 6, &list);
    canvas_element_list_clear(&list);
    return applied;
}

}  // namespace

LOGIC_CASE(CanvasModel, LifetimesOwnersAndRefusals) {
    g_fake = {};
    CanvasModel model;
    canvas_model_init(&model, &kOps, nullptr);
    // A deadline 60 days ahead: armed in parts of at most the 32-bit interval, then the end.
    LOGIC_EXPECT(update(&model, "a", "far", 0, 1000000 + 60 * 86400));
    LOGIC_EXPECT_EQ(g_fake.last_interval, kCanvasTimerPartMs);
    canvas_model_timer_fired(g_timer_context);
    LOGIC_EXPECT_EQ(g_fake.last_interval, 60u * 86400 * 1000 - kCanvasTimerPartMs);
    LOGIC_EXPECT_EQ(g_fake.finishes, 0u);
    // A back element hides the mirror; a timeout with a deadline is refused.
    LOGIC_EXPECT(update(&model, "a", "back", 0, 0, GuiDisplayIdBack));
    LOGIC_EXPECT(!g_fake.mirror);
    LOGIC_EXPECT(!update(&model, "a", "bad", 10, -5));
    LOGIC_EXPECT_EQ(canvas_model_count(&model), 2u);
    // A new owner replaces both and keeps the application; the old owner cannot delete.
    LOGIC_EXPECT(update(&model, "b", "mine", 0, 0));
    LOGIC_EXPECT_EQ(canvas_model_count(&model), 1u);
    LOGIC_EXPECT_EQ(g_fake.timers, 0u);
    LOGIC_EXPECT(g_fake.mirror);
    LOGIC_EXPECT_EQ(g_fake.finishes, 0u);
    LOGIC_EXPECT(!canvas_model_clear(&model, "a"));
    LOGIC_EXPECT(canvas_model_clear(&model, nullptr));
    LOGIC_EXPECT_EQ(canvas_model_priority(&model), INT32_MIN);
    LOGIC_EXPECT_EQ(g_fake.finishes, 1u);
    LOGIC_EXPECT_EQ(g_fake.objects, 0u);
    canvas_model_deinit(&model);
}
