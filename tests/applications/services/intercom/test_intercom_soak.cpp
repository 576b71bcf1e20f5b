// Frames both ways at once for a long run, with the line's frames taking their time
// (--serial-pacing=on) and faults injected at random: corrupted frames from the co-processor,
// its re-sync requests, frames on channels the device cannot take. Every frame the link reported
// as sent arrives, once and in order: each side numbers its frames and the other checks them;
// the only numbers missing on the device are those of the frames the model corrupted.
//
// It runs on the virtual clock, which board time shares: the model's side is driven by events
// on the board's queue, so the whole run moves in board time and takes the line's time for its
// frames, however loaded the host. INTERCOM_SOAK_FRAMES sets the frames each way (default 4000;
// the long run is a million, see docs/testing.md).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <random>

#include "intercom_test_support.h"

using namespace intercom_test;

namespace {

constexpr uint32_t kDefaultFrames = 4000;
// The model tops its queue up to this many frames, every kProduceEveryNs of board time.
constexpr size_t kModelQueueDepth = 16;
constexpr uint64_t kProduceEveryNs = 200 * 1000;
// Numbers kept of the frames the model corrupted and of those the device missed.
constexpr size_t kMaxMissing = 1u << 16;

uint32_t frames_each_way() {
    const char* text = getenv("INTERCOM_SOAK_FRAMES");
    return text ? static_cast<uint32_t>(strtoul(text, nullptr, 10)) : kDefaultFrames;
}

uint32_t g_count;

void put_number(uint8_t* data, uint32_t n) {
    for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(n >> (8 * i));
}

uint32_t number_of(const uint8_t* data) {
    return static_cast<uint32_t>(data[0]) | data[1] << 8 | data[2] << 16 |
           static_cast<uint32_t>(data[3]) << 24;
}

// The model's side, in the board queue's handlers only.
struct ModelSide {
    std::mt19937 rng{1024};
    uint32_t next = 0;  // the next number to send
    // A corrupted frame comes next: it waits for an empty queue, so that the fault (which takes
    // the next frame to leave) takes it; then the next fault waits until it has left.
    bool corrupt_next = false;
    bool draining = false;
    uint32_t corrupted[kMaxMissing];
    size_t corrupted_count = 0;
    uint32_t resyncs = 0, stray_frames = 0;
    std::atomic<bool> done{false};
    // The device's frames (checked as they come).
    std::atomic<uint32_t> expected{0};
    std::atomic<uint32_t> gaps{0};
};
ModelSide g_model;

// The device's side (the receive thread).
struct DeviceFrames {
    std::atomic<uint32_t> expected{0};
    uint32_t missing[kMaxMissing];
    std::atomic<size_t> missing_count{0};
    std::atomic<uint32_t> repeats{0};
    std::atomic<uint32_t> sent{0};
};
DeviceFrames g_device_frames;

void on_model_frame(uint8_t channel, const uint8_t* data, size_t size, void*) {
    if (channel != IntercomChannelIdWifiData || size < 4) return;
    const uint32_t n = number_of(data);
    if (n != g_model.expected) ++g_model.gaps;
    g_model.expected = n + 1;
}

void on_device_frame(const uint8_t* data, size_t size, void*) {
    if (size < 4) return;
    const uint32_t n = number_of(data);
    const uint32_t expected = g_device_frames.expected;
    if (n < expected) {
        ++g_device_frames.repeats;
        return;
    }
    for (uint32_t m = expected; m < n; ++m) {
        const size_t i = g_device_frames.missing_count;
        if (i < kMaxMissing) g_device_frames.missing[i] = m;
        g_device_frames.missing_count = i + 1;
    }
    g_device_frames.expected = n + 1;
}

void send_numbered(uint32_t n) {
    uint8_t frame[256] = {};
    put_number(frame, n);
    coproc_link_send(IntercomChannelIdWifiData, frame, 4 + g_model.rng() % 250);
}

// Tops the model's queue up with numbered frames of random sizes, a fault now and then.
void produce(void*) {
    ModelSide& m = g_model;
    const size_t queued = coproc_link_stats().queued;
    if (m.corrupt_next && queued == 0) {
        m.corrupt_next = false;
        coproc_link_inject(CoprocLinkFaultBadCheck);
        if (m.corrupted_count < kMaxMissing) m.corrupted[m.corrupted_count] = m.next;
        ++m.corrupted_count;
        send_numbered(m.next++);
        m.draining = true;
    } else if (m.draining && queued == 0) {
        m.draining = false;
    }
    for (size_t q = queued;
         !m.corrupt_next && !m.draining && m.next < g_count && q < kModelQueueDepth; ++q) {
        const uint32_t dice = m.rng() % 200;
        if (dice == 0) {
            m.corrupt_next = true;
            break;
        }
        if (dice == 1) {
            coproc_link_inject(CoprocLinkFaultResync);
            ++m.resyncs;
        } else if (dice == 2) {
            coproc_link_inject(CoprocLinkFaultUnopenedChannel, IntercomChannelIdBle);
            ++m.stray_frames;
        } else if (dice == 3) {
            coproc_link_inject(CoprocLinkFaultChannelPastTable, 12 + m.rng() % 200);
            ++m.stray_frames;
        }
        send_numbered(m.next++);
    }
    if (m.next < g_count || m.corrupt_next || m.draining) {
        sim_events_schedule(kProduceEveryNs, produce, nullptr);
    } else {
        m.done = true;
    }
}

}  // namespace

TEST(IntercomSoak, FramesBothWaysUnderRandomFaultsArriveOnceAndInOrder) {
    g_count = frames_each_way();
    ASSERT_LE(g_count / 100, kMaxMissing) << "room for the corrupted frames' numbers";
    static bool model_finished = false, all_arrived = false;
    run_intercom(
        [](Intercom* intercom) {
            IntercomChannel* data = intercom_channel_open(intercom, IntercomChannelIdWifiData,
                                                          on_device_frame, nullptr);
            wait_until([] { return coproc_link_device_ready(IntercomChannelIdWifiData); }, 1000);
            on_model([] { sim_events_schedule(0, produce, nullptr); });
            std::mt19937 rng(2048);
            static uint8_t frame[kIntercomFrameDataMax];
            for (uint32_t n = 0; n < g_count; ++n) {
                put_number(frame, n);
                const size_t size = 4 + rng() % (kIntercomFrameDataMax - 3);
                if (intercom_tx(data, frame, size, 5000) == size) ++g_device_frames.sent;
            }
            // Each frame takes under a millisecond of line time; handshakes take more.
            const uint32_t limit_ms = g_count * 4 + 60000;
            model_finished = wait_until(
                [] { return g_model.done && coproc_link_stats().queued == 0; }, limit_ms);
            all_arrived = wait_until([] { return g_model.expected >= g_count; }, 5000);
            // The last model frames reach the device's receive thread.
            wait_until([] { return g_device_frames.expected >= g_count; }, 1000);
        },
        [] {
            coproc_link_set_receiver(on_model_frame, nullptr);
            usart_model_set_pacing(true);
        },
        Clock::Virtual);
    usart_model_set_pacing(false);
    const CoprocLinkStats stats = coproc_link_stats();
    ASSERT_TRUE(model_finished);
    EXPECT_TRUE(all_arrived);
    EXPECT_EQ(g_device_frames.sent, g_count) << "every frame of the device was sent";
    EXPECT_EQ(g_model.expected, g_count);
    EXPECT_EQ(g_model.gaps, 0u);
    EXPECT_EQ(g_device_frames.repeats, 0u);
    EXPECT_EQ(g_device_frames.expected, g_count);
    ASSERT_EQ(g_device_frames.missing_count, g_model.corrupted_count)
        << "only the frames the model corrupted are missing";
    for (size_t i = 0; i < g_model.corrupted_count && i < kMaxMissing; ++i)
        EXPECT_EQ(g_device_frames.missing[i], g_model.corrupted[i]) << i;
    EXPECT_EQ(g_device.out_of_sync_events, static_cast<int>(g_model.corrupted_count));
    EXPECT_EQ(g_device.in_sync_events, static_cast<int>(stats.handshakes));
    EXPECT_GT(stats.handshakes, 1u);
    EXPECT_EQ(stats.bad_frames, 0u) << "the device never sent a corrupted frame";
    EXPECT_EQ(g_device.error_events, 0) << g_device.last_error;
    printf(
        "frames each way %u; handshakes %u; corrupted by the model %zu; re-syncs asked %u; "
        "stray frames %u; aborted on the wire and sent again %llu\n",
        g_count, stats.handshakes, g_model.corrupted_count, g_model.resyncs, g_model.stray_frames,
        static_cast<unsigned long long>(stats.frames_aborted));
}
