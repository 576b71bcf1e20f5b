// The end of the Canvas application against its callers: while it waits for the holders of
// "CANVAS" to let go, every request gets an answer (false, priority INT32_MIN), so a caller that
// holds the record never waits for an application that has stopped serving; requests still
// queued when the record goes are answered too. On the application's queue and record alone,
// in virtual time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <vesk/core/kernel.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include "canvas_i.h"
#include "firmware_test_support.h"

namespace {

struct Caller {
    std::atomic<bool> holding{false};
    bool answered_show = false;
    bool shown = true;
    bool answered_priority = false;
    int32_t priority = 0;
    bool answered_delete = false;
    bool deleted = true;
};

int32_t call_while_holding(void* context) {
    auto* caller = static_cast<Caller*>(context);
    auto* canvas = static_cast<CanvasApp*>(vesk_record_open(RECORD_CANVAS));
    caller->holding = true;
    CanvasElementList list = {};
    CanvasElement* e = canvas_element_list_push(&list);
    e->id = strdup("a");
    e->type = CanvasElementTypeText;
    e->text.text_str = strdup("HI");
    caller->answered_show = canvas_show_elements(canvas, "t", 5, &list, 1000, &caller->shown);
    canvas_element_list_clear(&list);
    caller->answered_priority = canvas_active_priority(canvas, 1000, &caller->priority);
    caller->answered_delete = canvas_delete_elements(canvas, nullptr, 1000, &caller->deleted);
    vesk_record_close(RECORD_CANVAS);
    return 0;
}

TEST(CanvasEnd, RequestsDuringTheEndAreAnsweredFalse) {
    Caller caller;
    bool queued_answered = false;
    bool queued_result = true;
    int32_t queued_priority = 0;
    vesk_test::run_firmware(
        [&] {
            auto* app = static_cast<CanvasApp*>(calloc(1, sizeof(CanvasApp)));
            app->event_queue = vesk_service_queue_alloc<CanvasAppRequests>(kCanvasAppQueueLength);
            vesk_record_create(RECORD_CANVAS, app);
            // A request already queued when the loop stopped, whose caller gave up waiting.
            auto* event = static_cast<CanvasAppQueueEvent*>(calloc(1, sizeof(CanvasAppQueueEvent)));
            event->type = CanvasAppEventGetPriority;
            event->lock = vesk_api_lock_alloc(sizeof(CanvasAppReply));
            const VeskApiLock early = event->lock;
            ASSERT_EQ(vesk_service_post(app->event_queue, CanvasAppRequest{event}, 0),
                      VeskStatusOk);

            VeskThread* thread = vesk_thread_alloc_ex("Caller", 4096, call_while_holding, &caller);
            vesk_thread_start(thread);
            while (!caller.holding) vesk_delay_ms(1);
            // The loop has stopped; the caller still holds the record and asks.
            canvas_app_release_record(app);
            EXPECT_FALSE(vesk_record_exists(RECORD_CANVAS));
            queued_answered = vesk_api_lock_wait(early, 0);
            if (queued_answered) {
                const auto* reply = static_cast<CanvasAppReply*>(
                    vesk_api_lock_reply(early, sizeof(CanvasAppReply)));
                queued_result = reply->result;
                queued_priority = reply->priority;
            }
            vesk_api_lock_release(early);
            vesk_thread_join(thread);
            vesk_thread_free(thread);
            vesk_service_queue_free(app->event_queue);
            free(app);
        },
        vesk_test::virtual_time());
    EXPECT_TRUE(caller.answered_show);
    EXPECT_FALSE(caller.shown);
    EXPECT_TRUE(caller.answered_priority);
    EXPECT_EQ(caller.priority, INT32_MIN);
    EXPECT_TRUE(caller.answered_delete);
    EXPECT_FALSE(caller.deleted);
    EXPECT_TRUE(queued_answered);
    EXPECT_FALSE(queued_result);
    EXPECT_EQ(queued_priority, INT32_MIN);
}

}  // namespace
