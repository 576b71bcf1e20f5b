// The global lock and the POSIX binding: two threads changing objects and timers under the lock
// while both run the timer handler (the ThreadSanitizer build runs this suite), and the binding's
// threads, mutex and thread synchronisation.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lvgl_test_support.h"

namespace {

constexpr int rounds = 2000;

// Owned by the GUI lock: timer callbacks run with it held, the test threads take it.
struct Shared {
    lv_obj_t* obj;
    int timers_created;
    int timers_run;
    int64_t opa_sum;
};

Shared shared;

void one_shot(lv_timer_t*) {
    shared.timers_run++;
    lv_obj_set_style_x(shared.obj, shared.timers_run, 0);
}

void set_opa(void* obj, int32_t v) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(obj), static_cast<lv_opa_t>(v), 0);
    shared.opa_sum += v;
}

using LvglThreads = LvglTest;

TEST_F(LvglThreads, TwoThreadsRunTheHandlerAndChangeObjectsUnderTheLock) {
    lv_lock();
    shared = {};
    shared.obj = lv_obj_create(screen());
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, shared.obj);
    lv_anim_set_exec_cb(&a, set_opa);
    lv_anim_set_values(&a, 0, 255);
    lv_anim_set_duration(&a, 100);
    lv_anim_set_playback_duration(&a, 100);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&a);
    lv_unlock();

    auto work = [](int id) {
        for (int i = 0; i < rounds; i++) {
            lv_lock();
            lv_timer_t* t = lv_timer_create(one_shot, 0, nullptr);
            lv_timer_set_repeat_count(t, 1);
            shared.timers_created++;
            lv_obj_set_style_y(shared.obj, id * rounds + i, 0);
            lv_unlock();
            now.fetch_add(1);
            if (i % 2 == 0) {
                lv_timer_handler();
            } else {
                lv_timer_periodic_handler();
            }
        }
    };
    std::thread first(work, 1);
    std::thread second(work, 2);
    first.join();
    second.join();

    // What a handler call skipped (the other thread's run was in progress) runs now.
    for (int i = 0; i < 4; i++) advance(20);
    lv_lock();
    EXPECT_EQ(shared.timers_created, 2 * rounds);
    EXPECT_EQ(shared.timers_run, 2 * rounds);
    EXPECT_GT(shared.opa_sum, 0);
    EXPECT_EQ(lv_anim_count_running(), 1u);
    lv_unlock();
}

TEST(LvglPosixBinding, ThreadsMutexAndSync) {
    // A signal given before the wait is kept; a wait ends at the next signal.
    static lv_thread_sync_t sync;
    static std::atomic<int> stage{0};
    static int written = 0;
    ASSERT_EQ(lv_thread_sync_init(&sync), LV_RESULT_OK);
    EXPECT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK);
    EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);

    lv_thread_t thread;
    ASSERT_EQ(lv_thread_init(
                  &thread, "swdraw", LV_THREAD_PRIO_HIGH,
                  [](void* arg) {
                      *static_cast<int*>(arg) = 42;
                      stage = 1;
                      lv_thread_sync_signal(&sync);
                  },
                  4096, &written),
              LV_RESULT_OK);
    EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
    EXPECT_EQ(stage.load(), 1);
    EXPECT_EQ(lv_thread_delete(&thread), LV_RESULT_OK);  // joins it
    EXPECT_EQ(written, 42);
    EXPECT_EQ(lv_thread_sync_delete(&sync), LV_RESULT_OK);

    // The mutex is not recursive: a second lock by its holder fails instead of hanging.
    lv_mutex_t mutex;
    ASSERT_EQ(lv_mutex_init(&mutex), LV_RESULT_OK);
    EXPECT_EQ(lv_mutex_lock(&mutex), LV_RESULT_OK);
    EXPECT_EQ(lv_mutex_lock(&mutex), LV_RESULT_INVALID);
    EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_OK);
    EXPECT_EQ(lv_mutex_delete(&mutex), LV_RESULT_OK);
}

}  // namespace
