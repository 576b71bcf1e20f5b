// The GUI library's binding on the core runtime: thread synchronisation (a signal before the
// wait is kept, a wait is woken by the signal, thread flag 1 set by anyone else stops the
// system), the priorities of its threads, a thread delete stopping the system, and a long wait
// for the lock reported with its holder. On the virtual clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <lv_os_vesk.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/thread.h>

#include "firmware_test_support.h"
#include "gui_test_support.h"
#include "log_capture_support.h"
#include "storage_test_support.h"

using ::testing::HasSubstr;

namespace {

// The virtual clock lets waits such as the 2500 ms hold pass without real time; log lines also go
// to stderr, where EXPECT_DEATH matches its pattern.
vesk_test::FirmwareConfig config() {
    vesk_test::FirmwareConfig c = vesk_test::virtual_time();
    c.log_to_stderr = true;
    return c;
}

TEST(GuiPort, ThreadSyncKeepsASignalForTheNextWaitAndWakesAWaiter) {
    bool pending_wait_ok = false, second_wait_blocked = false, woken = false;
    uint32_t woken_at = 0, signalled_at = 0;
    vesk_test::run_firmware(
        [&] {
            lv_thread_sync_t sync;
            ASSERT_EQ(lv_thread_sync_init(&sync), LV_RESULT_OK);
            // A signal with nobody waiting: the next wait returns at once, the one after waits.
            lv_thread_sync_signal(&sync);
            // This wait takes the kept signal, so none is left for the waiter thread started next.
            pending_wait_ok = lv_thread_sync_wait(&sync) == LV_RESULT_OK;
            auto waiter = [&] {
                if (lv_thread_sync_wait(&sync) == LV_RESULT_OK) {
                    woken = true;
                    woken_at = vesk_get_tick();
                }
            };
            VeskThread* thread = storage_test::start_thread("Waiter", "test", &waiter);
            // 50 ms gives the waiter time to block; if it had already returned, the signal would
            // have been kept for two waits.
            vesk_delay_ms(50);
            second_wait_blocked = !woken;
            signalled_at = vesk_get_tick();
            lv_thread_sync_signal(&sync);
            storage_test::join_within(thread, 100);
            lv_thread_sync_delete(&sync);
        },
        config());
    EXPECT_TRUE(pending_wait_ok);
    EXPECT_TRUE(second_wait_blocked);
    EXPECT_TRUE(woken);
    // Equal ticks show the waiter woke in the same tick as the signal, not on some later poll.
    EXPECT_EQ(woken_at, signalled_at);
}

TEST(GuiPort, ThreadPrioritiesMapToTheCoreRange) {
    EXPECT_EQ(lv_os_vesk_priority(LV_THREAD_PRIO_LOWEST), VeskThreadPriorityLowest);
    EXPECT_EQ(lv_os_vesk_priority(LV_THREAD_PRIO_LOW), VeskThreadPriorityLow);
    EXPECT_EQ(lv_os_vesk_priority(LV_THREAD_PRIO_MID), VeskThreadPriorityNormal);
    // The two highest library priorities have no named core priority here, so they are compared
    // with plain numbers.
    EXPECT_EQ(lv_os_vesk_priority(LV_THREAD_PRIO_HIGH), 17);
    EXPECT_EQ(lv_os_vesk_priority(LV_THREAD_PRIO_HIGHEST), 18);
}

TEST(GuiPort, AThreadRunsTheCallbackUnderItsName) {
    std::string name;
    int ran = 0;
    vesk_test::run_firmware(
        [&] {
            struct Seen {
                std::string* name;
                int* ran;
            } seen{&name, &ran};
            lv_thread_t thread;
            ASSERT_EQ(lv_thread_init(
                          &thread, "swdraw", LV_THREAD_PRIO_HIGH,
                          [](void* context) {
                              auto* s = static_cast<Seen*>(context);
                              *s->name = vesk_thread_get_name(vesk_thread_get_current_id());
                              ++*s->ran;
                          },
                          4096, &seen),
                      LV_RESULT_OK);
            // The callback runs on its own thread, so the body polls for up to 100 ms of virtual
            // time before the name is read.
            for (int i = 0; i < 100 && ran == 0; ++i) vesk_delay_ms(1);
        },
        config());
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(name, "swdraw");
}

TEST(GuiPortDeathTest, DeletingAThreadStopsTheSystem) {
    EXPECT_DEATH(vesk_test::run_firmware(
                     [] {
                         lv_thread_t thread{};
                         // A zeroed handle is enough: the delete stops the system before any
                         // thread is looked at.
                         lv_thread_delete(&thread);
                     },
                     config()),
                 "VeskOsal: Cannot delete threads");
}

// Thread flag 1 is the synchronisation's: set by anyone else, the waiter's wake stops the system.
TEST(GuiPortDeathTest, ThreadFlagOneFromElsewhereStopsTheSystem) {
    EXPECT_DEATH(vesk_test::run_firmware(
                     [] {
                         // Static so that the waiter lambda can reach it without capturing
                         // anything.
                         static lv_thread_sync_t sync;
                         lv_thread_sync_init(&sync);
                         auto waiter = [] { lv_thread_sync_wait(&sync); };
                         VeskThread* thread = storage_test::start_thread("Waiter", "test", &waiter);
                         vesk_delay_ms(10);
                         // Sets the reserved flag directly instead of calling
                         // lv_thread_sync_signal, so the waiter wakes on a flag that no signal
                         // sent.
                         vesk_thread_flags_set(vesk_thread_get_id(thread), kLvOsVeskSyncFlag);
                         // Keeps the body running long enough for the waiter to wake and stop the
                         // system.
                         vesk_delay_ms(10);
                     },
                     config()),
                 "VeskOsal: Thread flag 1 is reserved for the sync");
}

TEST(GuiPort, AWaitForTheLockOfMoreThanTwoSecondsIsReportedWithItsHolder) {
    vesk_test::LogCapture log;
    bool got_it = false;
    uint32_t waited = 0;
    vesk_test::run_firmware(
        [&] {
            vesk_log_add_handler({vesk_test::LogCapture::handler, &log});
            lv_mutex_t mutex;
            lv_mutex_init(&mutex);
            auto holder = [&] {
                lv_mutex_lock(&mutex);
                // Held for 2500 ms, beyond the 2000 ms after which a waiter is reported.
                vesk_delay_ms(2500);
                lv_mutex_unlock(&mutex);
            };
            VeskThread* thread = storage_test::start_thread("Holder", "test", &holder);
            // 10 ms lets the holder take the lock before the body tries to.
            vesk_delay_ms(10);
            const uint32_t start = vesk_get_tick();
            got_it = lv_mutex_lock(&mutex) == LV_RESULT_OK;
            waited = vesk_get_tick() - start;
            lv_mutex_unlock(&mutex);
            storage_test::join_within(thread, 100);
        },
        config());
    EXPECT_TRUE(got_it);
    // The bound is 2490 and not 2500 because the holder took the lock up to 10 ms before start was
    // read.
    EXPECT_GE(waited, 2490u);
    // The log names the waiting thread (the body's thread, TestBody) and the thread holding the
    // lock.
    EXPECT_THAT(gui_test::without_colours(log.text()),
                HasSubstr("[W][VeskOsal] TestBody waits for the lock more than 2000 ms, held by "
                          "Holder"));
}

}  // namespace
