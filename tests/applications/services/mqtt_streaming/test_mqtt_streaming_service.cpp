// The streaming service with the MQTT client's double and a GUI of the test's own (the record
// "gui", its lock and a front buffer the test paints): frames on the 500 ms grid from the start,
// a second request that moves the end without a frame of its own, the stop by the timeout, by an
// empty request and by the connection's loss, each frame the buffer under the lock at its tick,
// and a burst of requests while a publication holds the MQTT thread, which neither thread waits
// out.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <gui.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/mutex.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>
#include <vesk_port.h>

#include "firmware_test_support.h"
#include "log_capture_support.h"
#include "mqtt_double.h"
#include "mqtt_streaming.h"

namespace {

constexpr char kFrames[] = "displays/front";
constexpr char kRequest[] = "stream-request";

struct World {
    mqtt_test::MqttDouble mqtt;
    vesk_test::LogCapture log;
    VeskMutex* gui_lock = nullptr;
    size_t gui_locks = 0;
    bool gui_locked = false;
    uint8_t front[kGuiFrontFrameSize] = {};
};

World* g_world = nullptr;

void paint(uint8_t value) {
    gui_lock(nullptr);
    memset(g_world->front, value, sizeof g_world->front);
    gui_unlock(nullptr);
}

// The service's thread first, then the body below it.
void start(World* w) {
    g_world = w;
    w->gui_lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    vesk_log_add_handler({vesk_test::LogCapture::handler, &w->log});
    mqtt_test::mqtt_double_start(&w->mqtt);
    vesk_record_create(RECORD_GUI, w);
    VeskThread* thread =
        vesk_thread_alloc_service("MqttStreamingSrv", 4096, mqtt_streaming_srv, nullptr);
    vesk_thread_set_appid(thread, "mqtt_streaming");
    vesk_thread_start(thread);
    while (w->mqtt.subscription_count == 0) vesk_delay_ms(1);
}

void request(World* w, const char* payload, uint32_t expiry) {
    mqtt_test::InjectedProperties p;
    p.expiry_interval = expiry;
    mqtt_test::mqtt_double_inject(&w->mqtt, kRequest, payload, strlen(payload), p);
}

std::vector<uint32_t> frame_ticks(const World& w) {
    const mqtt_test::Call* calls[mqtt_test::MqttDouble::kMaxCalls];
    const size_t n = w.mqtt.publications(kFrames, calls, mqtt_test::MqttDouble::kMaxCalls);
    std::vector<uint32_t> ticks;
    for (size_t i = 0; i < n; ++i) ticks.push_back(calls[i]->tick);
    return ticks;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

template <typename Body>
void run(World* w, Body&& body, vesk_test::FirmwareConfig config) {
    config.priority = VeskThreadPriorityLow;
    config.log_to_stderr = false;
    vesk_test::run_firmware(
        [&] {
            start(w);
            body();
        },
        config);
}

}  // namespace

// The GUI of the test: the record's object is the world; the lock is a plain mutex.
void gui_lock(Gui*) {
    vesk_mutex_acquire(g_world->gui_lock, VeskWaitForever);
    g_world->gui_locked = true;
    ++g_world->gui_locks;
}

void gui_unlock(Gui*) {
    g_world->gui_locked = false;
    vesk_mutex_release(g_world->gui_lock);
}

const uint8_t* gui_display_get_frame_buffer(Gui*, GuiDisplayId display_id) {
    EXPECT_EQ(display_id, GuiDisplayIdFront);
    EXPECT_TRUE(g_world->gui_locked);
    return g_world->front;
}

TEST(MqttStreamingService, FramesOnTheGridExtendedWithoutAFrameAndStopped) {
    static World w;
    w = World{};
    vesk_test::FirmwareConfig config;
    config.clock = VeskPortClockManual;
    run(
        &w,
        [] {
            paint(0x11);
            request(&w, "on", 10);
            vesk_port_advance(0);
            const uint32_t t0 = vesk_get_tick();
            ASSERT_EQ(frame_ticks(w).size(), 1u);
            const mqtt_test::Call* calls[64];
            ASSERT_EQ(w.mqtt.publications(kFrames, calls, 64), 1u);
            EXPECT_EQ(calls[0]->qos, MqttQosAtMostOnce);
            EXPECT_EQ(calls[0]->size, kGuiFrontFrameSize);
            EXPECT_EQ(static_cast<uint8_t>(calls[0]->payload[0]), 0x11);
            EXPECT_EQ(static_cast<uint8_t>(calls[0]->payload[1000]), 0x11);
            paint(0x22);
            // 2.2 s in, a second request moves the end to 12.2 s: no frame of its own.
            for (int i = 0; i < 22; ++i) vesk_port_advance(100);
            const size_t before = frame_ticks(w).size();
            request(&w, "more", 10);
            vesk_port_advance(0);
            EXPECT_EQ(frame_ticks(w).size(), before);
            for (int i = 0; i < 110; ++i) vesk_port_advance(100);
            const std::vector<uint32_t> ticks = frame_ticks(w);
            ASSERT_EQ(ticks.size(), 25u);  // 0 to 12 s every 500 ms
            for (size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i] - t0, 500u * i) << i;
            ASSERT_EQ(w.mqtt.publications(kFrames, calls, 64), 25u);
            EXPECT_EQ(static_cast<uint8_t>(calls[1]->payload[0]), 0x22);
            const std::string log = w.log.text();
            EXPECT_EQ(count(log, "Start"), 1u) << log;
            EXPECT_EQ(count(log, "Stop (timeout)"), 1u) << log;
            // Again, then an empty request stops it at once.
            request(&w, "on", 0xFFFFFFFFu);
            vesk_port_advance(0);
            for (int i = 0; i < 10; ++i) vesk_port_advance(100);
            request(&w, "", 0);
            vesk_port_advance(0);
            const size_t stopped = frame_ticks(w).size();
            EXPECT_EQ(stopped, 25u + 3u);
            for (int i = 0; i < 20; ++i) vesk_port_advance(100);
            EXPECT_EQ(frame_ticks(w).size(), stopped);
            EXPECT_NE(w.log.text().find("Stop\r\n"), std::string::npos) << w.log.text();
            // A request without an expiry lasts 60 s; the connection's loss ends it.
            request(&w, "on", 0);
            vesk_port_advance(0);
            for (int i = 0; i < 300; ++i) vesk_port_advance(100);
            EXPECT_EQ(frame_ticks(w).size(), stopped + 61u);
            MqttEvent lost = {};
            lost.type = MqttEventTypeStatusChanged;
            lost.status_changed.status = MqttStatusNotConnected;
            vesk_pubsub_publish(w.mqtt.pubsub, &lost);
            vesk_port_advance(0);
            const size_t at_loss = frame_ticks(w).size();
            for (int i = 0; i < 20; ++i) vesk_port_advance(100);
            EXPECT_EQ(frame_ticks(w).size(), at_loss);
            EXPECT_NE(w.log.text().find("Connection lost"), std::string::npos) << w.log.text();
        },
        config);
}

// Twenty requests while each publication holds the MQTT thread for 600 ms (longer than the frame
// period): every request is delivered without the MQTT thread waiting on the streaming queue, the
// latest one (the stop) wins, and both threads go on answering.
TEST(MqttStreamingService, ABurstOfRequestsWaitsForNeitherThread) {
    static World w;
    w = World{};
    run(
        &w,
        [] {
            w.mqtt.publish_ms = 600;
            request(&w, "on", 60);
            for (int i = 0; i < 20; ++i) request(&w, "on", 60);
            request(&w, "", 0);
            for (int i = 0; i < 100 && w.mqtt.delivered < 22; ++i) vesk_delay_ms(50);
            EXPECT_EQ(w.mqtt.delivered, 22u);
            vesk_delay_ms(1000);
            const size_t stopped = frame_ticks(w).size();
            vesk_delay_ms(2000);
            EXPECT_EQ(frame_ticks(w).size(), stopped) << w.log.text();
            EXPECT_NE(w.log.text().find("Stop\r\n"), std::string::npos) << w.log.text();
            // Still answering.
            w.mqtt.publish_ms = 0;
            request(&w, "on", 1);
            vesk_delay_ms(1500);
            EXPECT_GT(frame_ticks(w).size(), stopped);
            EXPECT_NE(w.log.text().find("Stop (timeout)"), std::string::npos) << w.log.text();
        },
        vesk_test::virtual_time());
}
