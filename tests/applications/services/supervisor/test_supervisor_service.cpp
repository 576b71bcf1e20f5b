// The supervisor as the service table starts it, over the GUI service with doubles of the power
// service (its events published by the test) and of the intercom: the topmost warning's texts on
// the System layer of both displays, which keys reach an application's Main-layer callback, the
// low battery's 5 s, the countdown's texts, and the newest battery state after a burst of events
// that no queue could hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include <gui.h>
#include <intercom.h>
#include <lvgl.h>
#include <power.h>
#include <supervisor.h>
#include <vesk/core/kernel.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include "gui_test_support.h"
#include "log_capture_support.h"

using gui_test::g_power_double;
using gui_test::key_event;
using gui_test::wait_until;

namespace {

VeskPubSub* g_intercom_pubsub = nullptr;
int g_nvm_resets = 0;

// What a run saw, outside the system heap.
struct Seen {
    char front[96];
    char back[128];
};

int g_keys_to_app = 0;

bool app_input(const InputEvent*, void*) {
    ++g_keys_to_app;
    return true;
}

// The supervisor's label on the System layer of the display ("" without one), with the GUI lock.
void label_text(Gui* gui, GuiDisplayId display, char* out, size_t size) {
    auto* root = reinterpret_cast<lv_obj_t*>(
        gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display));
    out[0] = '\0';
    for (uint32_t i = 0; i < lv_obj_get_child_count(root); ++i) {
        lv_obj_t* child = lv_obj_get_child(root, int32_t(i));
        if (lv_obj_check_type(child, &lv_label_class)) {
            snprintf(out, size, "%s", lv_label_get_text(child));
        }
    }
}

Seen look(Gui* gui) {
    Seen seen{};
    gui_lock(gui);
    label_text(gui, GuiDisplayIdFront, seen.front, sizeof seen.front);
    label_text(gui, GuiDisplayIdBack, seen.back, sizeof seen.back);
    gui_unlock(gui);
    return seen;
}

void publish_power(PowerEventType type) {
    PowerEvent event{type};
    vesk_pubsub_publish(g_power_double.pubsub, &event);
}

// Counts the keys an application's Main-layer callback gets from `event`.
int keys_reaching_app(gui_test::GuiWorld& world, InputKey key) {
    const int before = g_keys_to_app;
    const InputEvent event = key_event(key, InputTypeShort);
    vesk_pubsub_publish(world.input_events, &event);
    vesk_delay_ms(50);
    return g_keys_to_app - before;
}

// Runs the supervisor over the GUI; body(world) once its storage check is done.
template <typename Body>
void with_supervisor(vesk_test::LogCapture* log, Body&& body) {
    gui_test::with_gui(log, [&](gui_test::GuiWorld& world) {
        static int intercom_stand_in;
        g_intercom_pubsub = vesk_pubsub_alloc();
        vesk_record_create(RECORD_INTERCOM, &intercom_stand_in);
        gui_lock(world.gui);
        gui_layer_add_input_callback(gui_get_layer(world.gui, GuiLayerIdMain), app_input, nullptr);
        gui_unlock(world.gui);
        VeskThread* thread =
            vesk_thread_alloc_service("Supervisor", 4096, supervisor_start, nullptr);
        vesk_thread_set_appid(thread, "supervisor");
        vesk_thread_start(thread);
        ASSERT_TRUE(wait_until(
            [&] { return log->text().find("All partitions are OK") != std::string::npos; }));
        body(world);
    });
}

}  // namespace

// The doubles of what the suite's link leaves out.
VeskPubSub* intercom_get_pubsub(Intercom*) {
    return g_intercom_pubsub;
}

void vesk_hal_nvm_reset(void) {
    ++g_nvm_resets;
}

// Low under Critical: the critical warning stays on top with its countdown, input is not locked;
// once Critical ends the low warning shows until its 5 s are over, then nothing.
TEST(SupervisorService, LowUnderCriticalKeepsCriticalOnTopAndKeysFree) {
    vesk_test::LogCapture log;
    static Seen critical, after_ticks, low, gone;
    static int keys_critical = 0, keys_none = 0;
    g_keys_to_app = 0;
    with_supervisor(&log, [&](gui_test::GuiWorld& world) {
        publish_power(PowerEventBatteryCriticalStart);
        publish_power(PowerEventBatteryLowStart);
        vesk_delay_ms(100);
        critical = look(world.gui);
        keys_critical = keys_reaching_app(world, InputKeyBack);
        vesk_delay_ms(2000);
        after_ticks = look(world.gui);
        publish_power(PowerEventBatteryCriticalStop);
        vesk_delay_ms(100);
        low = look(world.gui);
        vesk_delay_ms(5000);
        gone = look(world.gui);
        keys_none = keys_reaching_app(world, InputKeyOk);
    });
    EXPECT_STREQ(critical.front, "Connect charger\nPower off in 30 sec.");
    EXPECT_STREQ(critical.back, "Battery critical\nPlease connect charger\nPower off in 30 sec.");
    EXPECT_EQ(keys_critical, 1) << "the critical warning leaves the keys to the application";
    EXPECT_STREQ(after_ticks.front, "Connect charger\nPower off in 28 sec.");
    EXPECT_STREQ(low.front, "Battery low");
    EXPECT_STREQ(low.back, "Battery low");
    EXPECT_STREQ(gone.front, "");
    EXPECT_STREQ(gone.back, "");
    EXPECT_EQ(keys_none, 1);
    EXPECT_EQ(g_power_double.power_offs, 0);
}

// No battery: its warning locks the keys and outranks the critical one; the battery's return
// frees them.
TEST(SupervisorService, MissingBatteryLocksTheKeys) {
    vesk_test::LogCapture log;
    static Seen missing, back;
    static int keys_missing = -1, keys_back = -1;
    g_keys_to_app = 0;
    with_supervisor(&log, [&](gui_test::GuiWorld& world) {
        publish_power(PowerEventBatteryCriticalStart);
        publish_power(PowerEventBatteryNotPresent);
        vesk_delay_ms(100);
        missing = look(world.gui);
        keys_missing = keys_reaching_app(world, InputKeyBack) +
                       keys_reaching_app(world, InputKeyOk) +
                       keys_reaching_app(world, InputKeyStart);
        publish_power(PowerEventBatteryCriticalStop);
        publish_power(PowerEventBatteryPresent);
        vesk_delay_ms(100);
        back = look(world.gui);
        keys_back = keys_reaching_app(world, InputKeyBack);
    });
    EXPECT_STREQ(missing.front, "Battery not present\nConnect battery");
    EXPECT_STREQ(missing.back, "Battery not present\nPlease connect battery\n>_<");
    EXPECT_EQ(keys_missing, 0);
    EXPECT_STREQ(back.front, "");
    EXPECT_EQ(keys_back, 1);
}

// The power service's events never wait in its thread: a burst far larger than any queue ends
// with the newest state of each warning shown.
TEST(SupervisorService, BurstOfBatteryEventsEndsInTheNewestState) {
    vesk_test::LogCapture log;
    static Seen seen;
    with_supervisor(&log, [&](gui_test::GuiWorld& world) {
        for (int i = 0; i < 200; ++i) {
            publish_power(i % 2 ? PowerEventBatteryNotPresent : PowerEventBatteryPresent);
            publish_power(i % 2 ? PowerEventBatteryCriticalStop : PowerEventBatteryCriticalStart);
        }
        vesk_delay_ms(200);
        seen = look(world.gui);
    });
    EXPECT_STREQ(seen.front, "Battery not present\nConnect battery");
    EXPECT_STREQ(seen.back, "Battery not present\nPlease connect battery\n>_<");
}

// The intercom's error in its thread: the back adds its text in quotes; the keys are locked.
TEST(SupervisorService, IntercomErrorShowsItsText) {
    vesk_test::LogCapture log;
    static Seen seen;
    static int keys = -1;
    g_keys_to_app = 0;
    with_supervisor(&log, [&](gui_test::GuiWorld& world) {
        IntercomEvent event{};
        event.type = IntercomEventTypeError;
        event.message = "Externally requested sync failed";
        vesk_pubsub_publish(g_intercom_pubsub, &event);
        vesk_delay_ms(100);
        seen = look(world.gui);
        keys = keys_reaching_app(world, InputKeyOk);
    });
    EXPECT_STREQ(seen.front, "Intercom error\nUpdate firmware");
    EXPECT_STREQ(seen.back,
                 "Intercom error\nPlease update firmware\n\"Externally requested sync failed\"");
    EXPECT_EQ(keys, 0);
    EXPECT_THAT(log.text(),
                ::testing::HasSubstr("Intercom error received: Externally requested sync failed"));
}
