// Frames both ways at once for a long run, with the line's frames taking their time
// (--serial-pacing=on) and faults injected at random: corrupted frames from the co-processor,
// its re-sync requests, frames on channels the device cannot take. Every frame the link reported
// as sent arrives, once and in order: each side numbers its frames and the other checks them.
//
// INTERCOM_SOAK_FRAMES sets the frames each way (default 3000; the long run is a million).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <random>
#include <thread>

#include "intercom_test_support.h"

using namespace intercom_test;

namespace {

uint32_t frames_each_way() {
    const char* text = getenv("INTERCOM_SOAK_FRAMES");
    return text ? static_cast<uint32_t>(strtoul(text, nullptr, 10)) : 3000;
}

uint32_t g_count;
std::atomic<uint32_t> g_model_next{0};      // the next number the model expects
std::atomic<uint32_t> g_model_gaps{0};      // frames from the device missing or out of order
std::atomic<uint32_t> g_device_next{0};     // the next number the device expects
std::atomic<uint32_t> g_device_skipped{0};  // numbers skipped (frames the model corrupted)
std::atomic<uint32_t> g_device_repeats{0};  // numbers seen twice or going back
std::atomic<uint32_t> g_sent_by_device{0};
std::atomic<uint32_t> g_corrupted_by_model{0};

uint32_t number_of(const uint8_t* data) {
    return static_cast<uint32_t>(data[0]) | data[1] << 8 | data[2] << 16 |
           static_cast<uint32_t>(data[3]) << 24;
}

void on_model_frame(uint8_t channel, const uint8_t* data, size_t size, void*) {
    if (channel != IntercomChannelIdWifiData || size < 4) return;
    const uint32_t n = number_of(data);
    if (n != g_model_next) ++g_model_gaps;
    g_model_next = n + 1;
}

void on_device_frame(const uint8_t* data, size_t size, void*) {
    if (size < 4) return;
    const uint32_t n = number_of(data);
    const uint32_t expected = g_device_next;
    if (n < expected) {
        ++g_device_repeats;
        return;
    }
    g_device_skipped += n - expected;
    g_device_next = n + 1;
}

}  // namespace

TEST(IntercomSoak, FramesBothWaysUnderRandomFaultsArriveOnceAndInOrder) {
    g_count = frames_each_way();
    static std::atomic<bool> model_done{false};
    run_intercom(
        [](Intercom* intercom) {
            IntercomChannel* data = intercom_channel_open(intercom, IntercomChannelIdWifiData,
                                                          on_device_frame, nullptr);
            wait_until([] { return coproc_link_device_ready(IntercomChannelIdWifiData); }, 1000);
            // The model's side: numbered frames, and a fault now and then.
            std::thread model([] {
                std::mt19937 rng(1024);
                uint8_t frame[256] = {};
                for (uint32_t n = 0; n < g_count; ++n) {
                    frame[0] = static_cast<uint8_t>(n);
                    frame[1] = static_cast<uint8_t>(n >> 8);
                    frame[2] = static_cast<uint8_t>(n >> 16);
                    frame[3] = static_cast<uint8_t>(n >> 24);
                    while (coproc_link_stats().queued > 64) std::this_thread::yield();
                    const uint32_t dice = rng() % 200;
                    if (dice == 0) {
                        coproc_link_inject(CoprocLinkFaultBadCheck);
                        ++g_corrupted_by_model;
                    } else if (dice == 1) {
                        coproc_link_inject(CoprocLinkFaultResync);
                    } else if (dice == 2) {
                        coproc_link_inject(CoprocLinkFaultUnopenedChannel, IntercomChannelIdBle);
                    } else if (dice == 3) {
                        coproc_link_inject(CoprocLinkFaultChannelPastTable, 12 + rng() % 200);
                    }
                    coproc_link_send(IntercomChannelIdWifiData, frame, 4 + rng() % 250);
                    // A corrupted frame is re-synced before the next fault can come.
                    if (dice == 0) {
                        while (coproc_link_stats().queued > 0) std::this_thread::yield();
                    }
                }
                model_done = true;
            });
            std::mt19937 rng(2048);
            static uint8_t frame[1019];
            for (uint32_t n = 0; n < g_count; ++n) {
                frame[0] = static_cast<uint8_t>(n);
                frame[1] = static_cast<uint8_t>(n >> 8);
                frame[2] = static_cast<uint8_t>(n >> 16);
                frame[3] = static_cast<uint8_t>(n >> 24);
                const size_t size = 4 + rng() % 1015;
                if (intercom_tx(data, frame, size, 5000) == size) ++g_sent_by_device;
            }
            wait_until([] { return model_done && coproc_link_stats().queued == 0; }, 60000);
            wait_until([] { return g_model_next >= g_count; }, 5000);
            if (model_done) {
                model.join();
            } else {
                model.detach();
            }
        },
        [] { usart_model_set_pacing(true); });
    usart_model_set_pacing(false);
    const CoprocLinkStats stats = coproc_link_stats();
    EXPECT_EQ(g_sent_by_device, g_count) << "every frame of the device was sent";
    EXPECT_EQ(g_model_next, g_count);
    EXPECT_EQ(g_model_gaps, 0u);
    EXPECT_EQ(g_device_repeats, 0u);
    EXPECT_LE(g_device_skipped, g_corrupted_by_model) << "only corrupted frames are missing";
    EXPECT_GE(g_device_next + g_corrupted_by_model, g_count);
    EXPECT_GT(stats.handshakes, 1u);
    EXPECT_EQ(g_device.error_events, 0) << g_device.last_error;
    printf("frames each way %u, handshakes %u, corrupted by the model %u, aborted %llu\n", g_count,
           stats.handshakes, g_corrupted_by_model.load(),
           static_cast<unsigned long long>(stats.frames_aborted));
}
