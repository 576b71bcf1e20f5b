// The Canvas application's element model without the GUI: a double records the GUI objects, the
// mirror, the widgets' one-shot timers and the end, and a clock of its own stands for the
// real-time clock. A timer "fires" when the test runs it out.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "canvas_model.h"

namespace {

struct FakeTimer {
    CanvasWidgetTimeoutContext* context;
    uint32_t interval_ms = 0;
    bool running = false;
};

struct FakeObject {
    CanvasElementType type;
    std::string text;  // a text element's text
    int updates = 0;
};

struct FakeGui {
    std::vector<FakeObject*> objects;
    std::vector<FakeTimer*> timers;
    bool mirror_visible = true;
    int finishes = 0;
    uint32_t now = 1'700'000'000;
};

void* show(void* context, void* object, const CanvasElement* element) {
    auto* gui = static_cast<FakeGui*>(context);
    auto* o = static_cast<FakeObject*>(object);
    if (o == nullptr) {
        o = new FakeObject{element->type, "", 0};
        gui->objects.push_back(o);
    }
    if (element->type == CanvasElementTypeText) o->text = element->text.text_str;
    ++o->updates;
    return o;
}

void remove(void* context, void* object, CanvasElementType) {
    auto* gui = static_cast<FakeGui*>(context);
    std::erase(gui->objects, static_cast<FakeObject*>(object));
    delete static_cast<FakeObject*>(object);
}

void set_mirror_visible(void* context, bool visible) {
    static_cast<FakeGui*>(context)->mirror_visible = visible;
}

void* timer_alloc(void* context, CanvasWidgetTimeoutContext* timeout_context) {
    auto* timer = new FakeTimer{timeout_context};
    static_cast<FakeGui*>(context)->timers.push_back(timer);
    return timer;
}

void timer_start(void*, void* timer, uint32_t interval_ms) {
    static_cast<FakeTimer*>(timer)->interval_ms = interval_ms;
    static_cast<FakeTimer*>(timer)->running = true;
}

void timer_free(void* context, void* timer) {
    std::erase(static_cast<FakeGui*>(context)->timers, static_cast<FakeTimer*>(timer));
    delete static_cast<FakeTimer*>(timer);
}

uint32_t now(void* context) {
    return static_cast<FakeGui*>(context)->now;
}

void finish(void* context) {
    ++static_cast<FakeGui*>(context)->finishes;
}

const CanvasModelOps kOps = {show, remove, set_mirror_visible, timer_alloc, timer_start, timer_free,
                             now,  finish};

struct Item {
    const char* id;
    CanvasElementType type = CanvasElementTypeText;
    uint32_t timeout = 0;
    int64_t display_until = 0;
    GuiDisplayId display = GuiDisplayIdFront;
    const char* text = "HI";
};

class CanvasModelTest : public ::testing::Test {
  protected:
    void SetUp() override { canvas_model_init(&model_, &kOps, &gui_); }
    void TearDown() override {
        canvas_model_deinit(&model_);
        EXPECT_TRUE(gui_.objects.empty()) << "every GUI object freed";
        EXPECT_TRUE(gui_.timers.empty()) << "every timer freed";
    }

    bool update(const char* app_id, int32_t priority, std::initializer_list<Item> items) {
        CanvasElementList list = {};
        for (const Item& s : items) {
            CanvasElement* e = canvas_element_list_push(&list);
            e->id = strdup(s.id);
            e->type = s.type;
            e->timeout = s.timeout;
            e->display_until = s.display_until;
            e->display = s.display;
            e->text.font = GuiFontGx4x5;
            if (s.type == CanvasElementTypeText) e->text.text_str = strdup(s.text);
            if (s.type == CanvasElementTypeImage) {
                e->image.file_path = vesk_string_alloc_set_str("/ext/x.bin");
            }
        }
        // The model takes what it keeps from the list: the caller's copy goes at once.
        const bool applied = canvas_model_update(&model_, app_id, priority, &list);
        canvas_element_list_clear(&list);
        return applied;
    }

    FakeTimer* timer_of(const char* id) {
        CanvasWidget* w = canvas_model_find(&model_, id);
        return w != nullptr ? static_cast<FakeTimer*>(w->timeout_timer) : nullptr;
    }

    // The timer of `id` runs out `count` times (each a restart part, the last the end).
    void run_out(const char* id) {
        FakeTimer* t = timer_of(id);
        ASSERT_NE(t, nullptr) << id;
        ASSERT_TRUE(t->running);
        t->running = false;
        canvas_model_timer_fired(t->context);
    }

    FakeGui gui_;
    CanvasModel model_;
};

// A lifetime of 5 s is a 5000 ms one-shot timer; when it runs out the element goes and the
// application ends.
TEST_F(CanvasModelTest, TimeoutFiveEndsAfterFiveSeconds) {
    EXPECT_TRUE(update("t", 6, {{.id = "a", .timeout = 5}}));
    EXPECT_EQ(canvas_model_count(&model_), 1u);
    EXPECT_EQ(gui_.finishes, 0);
    ASSERT_NE(timer_of("a"), nullptr);
    EXPECT_EQ(timer_of("a")->interval_ms, 5000u);
    run_out("a");
    EXPECT_EQ(canvas_model_count(&model_), 0u);
    EXPECT_EQ(gui_.finishes, 1);
}

// Deadlines against the clock: one in the past as the only element ends the application at once
// and shows nothing; one ahead is a timer for the seconds left.
TEST_F(CanvasModelTest, DeadlinesAgainstTheClock) {
    EXPECT_TRUE(update("t", 6, {{.id = "later", .display_until = gui_.now + 30}}));
    EXPECT_EQ(timer_of("later")->interval_ms, 30000u);
    // The same id with a passed deadline removes it; nothing left: the end.
    EXPECT_TRUE(update("t", 6, {{.id = "later", .display_until = gui_.now - 1}}));
    EXPECT_EQ(canvas_model_count(&model_), 0u);
    EXPECT_TRUE(gui_.objects.empty());
    EXPECT_EQ(gui_.finishes, 1);
}

TEST_F(CanvasModelTest, PastDeadlineAsTheOnlyElementEndsAtOnce) {
    EXPECT_TRUE(update("t", 6, {{.id = "a", .display_until = gui_.now}}));
    EXPECT_TRUE(gui_.objects.empty());
    EXPECT_EQ(gui_.finishes, 1);
    // Later requests of the ending application are refused.
    EXPECT_FALSE(update("t", 6, {{.id = "b"}}));
    EXPECT_FALSE(canvas_model_clear(&model_, nullptr));
    EXPECT_TRUE(gui_.objects.empty());
}

// The refusals: another type under a shown id, a timeout with any deadline. The elements before
// the refused one stay applied, the ones after it are not; the old widget stays as it was.
TEST_F(CanvasModelTest, RefusedElementsChangeNothing) {
    EXPECT_TRUE(update("t", 6, {{.id = "a", .text = "old"}}));
    const struct {
        Item item;
        const char* why;
    } rows[] = {
        {{.id = "a", .type = CanvasElementTypeImage}, "another type under the same id"},
        {{.id = "b", .timeout = 10, .display_until = -5}, "a timeout with a negative deadline"},
        {{.id = "b", .timeout = 10, .display_until = gui_.now + 60}, "a timeout with a deadline"},
    };
    for (const auto& row : rows) {
        EXPECT_FALSE(update("t", 6, {{.id = "before"}, row.item, {.id = "after"}})) << row.why;
        EXPECT_NE(canvas_model_find(&model_, "before"), nullptr) << row.why;
        EXPECT_EQ(canvas_model_find(&model_, "after"), nullptr) << row.why;
        EXPECT_EQ(canvas_model_find(&model_, "b"), nullptr) << row.why;
        CanvasWidget* a = canvas_model_find(&model_, "a");
        ASSERT_NE(a, nullptr) << row.why;
        EXPECT_EQ(a->type, CanvasElementTypeText);
        EXPECT_EQ(static_cast<FakeObject*>(a->object)->text, "old") << row.why;
    }
    EXPECT_EQ(gui_.finishes, 0);
}

// An update in place keeps the object, changes its text and restarts the lifetime; a re-show
// without a lifetime frees the timer, one with a lifetime gets a new one.
TEST_F(CanvasModelTest, UpdatesInPlaceAndTheirLifetimes) {
    EXPECT_TRUE(update("t", 6, {{.id = "a", .timeout = 10, .text = "one"}}));
    auto* object = static_cast<FakeObject*>(canvas_model_find(&model_, "a")->object);
    EXPECT_TRUE(update("t", 6, {{.id = "a", .timeout = 20, .text = "two"}}));
    EXPECT_EQ(canvas_model_find(&model_, "a")->object, object) << "the same object";
    EXPECT_EQ(object->text, "two");
    EXPECT_EQ(timer_of("a")->interval_ms, 20000u) << "restarted";
    EXPECT_EQ(gui_.timers.size(), 1u);

    EXPECT_TRUE(update("t", 6, {{.id = "a", .text = "three"}}));
    EXPECT_EQ(timer_of("a"), nullptr) << "no lifetime: the timer freed";
    EXPECT_TRUE(gui_.timers.empty());
    EXPECT_EQ(canvas_model_find(&model_, "a")->timeout_context, nullptr);

    EXPECT_TRUE(update("t", 6, {{.id = "a", .timeout = 10}}));
    EXPECT_EQ(timer_of("a")->interval_ms, 10000u);
    EXPECT_TRUE(update("t", 6, {{.id = "a"}}));
    EXPECT_TRUE(gui_.timers.empty());
    EXPECT_EQ(canvas_model_count(&model_), 1u);
    EXPECT_EQ(gui_.finishes, 0);
}

// A new owner replaces every widget of the old one, and the application keeps running at the
// new priority; a delete by the old owner is then refused. A clear by the owner ends it, with
// the priority back at INT32_MIN.
TEST_F(CanvasModelTest, SecondOwnerReplacesAllAndTheFirstCannotDelete) {
    EXPECT_TRUE(update("first", 3, {{.id = "a"}, {.id = "b", .timeout = 10}}));
    EXPECT_EQ(canvas_model_priority(&model_), 3);
    EXPECT_TRUE(update("second", 7, {{.id = "c"}}));
    EXPECT_EQ(canvas_model_count(&model_), 1u);
    EXPECT_NE(canvas_model_find(&model_, "c"), nullptr);
    EXPECT_EQ(gui_.objects.size(), 1u);
    EXPECT_TRUE(gui_.timers.empty()) << "the old owner's timer freed";
    EXPECT_EQ(gui_.finishes, 0) << "the application keeps running";
    EXPECT_EQ(canvas_model_priority(&model_), 7);

    EXPECT_FALSE(canvas_model_clear(&model_, "first"));
    EXPECT_EQ(canvas_model_count(&model_), 1u);
    EXPECT_TRUE(canvas_model_clear(&model_, "second"));
    EXPECT_EQ(canvas_model_count(&model_), 0u);
    EXPECT_EQ(canvas_model_priority(&model_), INT32_MIN);
    EXPECT_EQ(gui_.finishes, 1);
}

TEST_F(CanvasModelTest, ClearWithoutIdOrOwnerRemovesEverything) {
    EXPECT_TRUE(canvas_model_clear(&model_, "anyone")) << "no owner yet";
    EXPECT_EQ(canvas_model_priority(&model_), INT32_MIN);
}

// The mirror shows exactly while no widget is on the back display.
TEST_F(CanvasModelTest, MirrorWhileNothingIsOnTheBack) {
    EXPECT_TRUE(update("t", 6, {{.id = "front"}}));
    EXPECT_TRUE(gui_.mirror_visible);
    EXPECT_TRUE(update("t", 6, {{.id = "back", .timeout = 3, .display = GuiDisplayIdBack}}));
    EXPECT_FALSE(gui_.mirror_visible);
    run_out("back");
    EXPECT_TRUE(gui_.mirror_visible);
    EXPECT_EQ(gui_.finishes, 0);
}

// A lifetime beyond the 32-bit millisecond interval is armed in parts and ends only after the
// last one: a deadline 100 days ahead, and the largest timeout.
TEST_F(CanvasModelTest, LongLifetimesAreArmedInParts) {
    const struct {
        Item item;
        uint64_t seconds;
    } rows[] = {
        {{.id = "far", .display_until = int64_t{gui_.now} + 100 * 86400}, 100ull * 86400},
        {{.id = "max", .timeout = UINT32_MAX}, UINT32_MAX},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(update("t", 6, {{.id = "keep"}, row.item}));
        uint64_t armed_ms = 0;
        for (int parts = 0; canvas_model_find(&model_, row.item.id) != nullptr; ++parts) {
            ASSERT_LT(parts, 2000) << row.item.id;
            FakeTimer* t = timer_of(row.item.id);
            EXPECT_LE(t->interval_ms, kCanvasTimerPartMs);
            armed_ms += t->interval_ms;
            run_out(row.item.id);
        }
        EXPECT_EQ(armed_ms, row.seconds * 1000) << row.item.id;
    }
}

// A start that no update reached ends once its grace is over; one that showed something keeps
// running (its elements decide its end).
TEST_F(CanvasModelTest, StartWithoutUpdateEndsAfterItsGrace) {
    canvas_model_start_expired(&model_);
    EXPECT_EQ(gui_.finishes, 1);
    EXPECT_FALSE(update("t", 6, {{.id = "late"}})) << "refused once ending";
}

TEST_F(CanvasModelTest, StartGraceChangesNothingOnceUpdated) {
    EXPECT_TRUE(update("t", 6, {{.id = "a"}}));
    canvas_model_start_expired(&model_);
    EXPECT_EQ(gui_.finishes, 0);
    EXPECT_EQ(canvas_model_count(&model_), 1u);
}

// Copies of elements own their strings: the copy outlives the original.
TEST(CanvasElementTest, CloneOwnsItsStrings) {
    CanvasElementList list = {};
    CanvasElement* anim = canvas_element_list_push(&list);
    anim->id = strdup("a");
    anim->type = CanvasElementTypeAnimPlayer;
    anim->anim_player.file_path = vesk_string_alloc_set_str("/ext/a.anim");
    anim->anim_player.section = vesk_string_alloc_set_str("loop");
    CanvasElement* text = canvas_element_list_push(&list);
    text->id = strdup("t");
    text->type = CanvasElementTypeText;
    text->text.text_str = strdup("hello");
    CanvasElementList* copy = canvas_element_list_alloc_copy(&list);
    canvas_element_list_clear(&list);
    ASSERT_EQ(copy->count, 2u);
    EXPECT_STREQ(copy->items[0].id, "a");
    EXPECT_STREQ(vesk_string_get_cstr(copy->items[0].anim_player.section), "loop");
    EXPECT_STREQ(copy->items[1].text.text_str, "hello");
    canvas_element_list_free(copy);
}

}  // namespace
