// The intercom against the co-processor's model: the handshake and the channels' readiness,
// frames both ways and their split at 1019 bytes, the transmit path's time-outs, the link's
// errors (the initial retries, wrong answers to the handshake, a stalled peer, corrupted frames
// and their re-sync, error handling disabled), the co-processor's re-sync requests (one as a
// handshake ends included), and frames the link must drop.
//
// Each test boots the board once (the hardware layer's serial control exists once per boot), so
// each runs in a process of its own: CTest runs them that way, or pick one with --gtest_filter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "intercom_test_support.h"

using namespace intercom_test;
using ::testing::ElementsAre;

namespace {

const uint8_t g_payload[2048] = {0x11, 0x22, 0x33, 0x44};

IntercomChannel* open_wifi(Intercom* intercom) {
    return intercom_channel_open(intercom, IntercomChannelIdWifiControl, DeviceSide::on_rx,
                                 &g_device);
}

// The device's frames as the model got them: (channel, size) pairs.
std::vector<std::pair<int, int>> model_frames() {
    std::lock_guard lk(g_received.mutex);
    std::vector<std::pair<int, int>> out;
    for (size_t i = 0; i < g_received.count; ++i)
        out.emplace_back(g_received.channel[i], g_received.size[i]);
    return out;
}

}  // namespace

// The link syncs at the first attempt, each side learns the other's channels, and payloads of
// 1019 bytes go as one frame, 1020 as 1019 + 1; the model's frames reach the receiver.
TEST(Intercom, SyncsAnnouncesAndSplitsAt1019) {
    static size_t sent_1019 = 0, sent_1020 = 0;
    static bool model_saw_ready = false, delivered = false;
    run_intercom([](Intercom* intercom) {
        IntercomChannel* wifi = open_wifi(intercom);
        sent_1019 = intercom_tx(wifi, g_payload, 1019, 1000);
        sent_1020 = intercom_tx(wifi, g_payload, 1020, 1000);
        wait_until([] { return g_received.frames() >= 3; }, 1000);
        on_model([] {
            model_saw_ready = coproc_link_device_ready(IntercomChannelIdWifiControl);
            const uint8_t hello[4] = {0xA1, 0xA2, 0xA3, 0xA4};
            coproc_link_send(IntercomChannelIdWifiControl, hello, sizeof hello);
        });
        delivered = wait_until([] { return g_device.frames >= 1; }, 1000);
    });
    EXPECT_EQ(sent_1019, 1019u);
    EXPECT_EQ(sent_1020, 1020u);
    EXPECT_THAT(model_frames(),
                ElementsAre(std::pair{1, 1019}, std::pair{1, 1019}, std::pair{1, 1}));
    EXPECT_TRUE(model_saw_ready);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(g_device.size[0], 4);
    EXPECT_EQ(g_device.first_word[0], 0xA4A3A2A1u);
    EXPECT_EQ(g_device.in_sync_events, 1);
    EXPECT_THAT(log_lines_with("side ready: Wifi"),
                ::testing::IsSupersetOf({"OTHER side ready: Wifi", "THIS side ready: Wifi"}));
    EXPECT_TRUE(log_lines_with("Initial sync failed").empty());
}

// A channel the co-processor never announced: intercom_tx waits its whole time-out and sends
// nothing, without raising an error.
TEST(Intercom, UnannouncedChannelReturnsZeroAfterItsTimeOut) {
    static size_t sent = 99;
    static uint32_t waited = 0;
    run_intercom(
        [](Intercom* intercom) {
            IntercomChannel* cli =
                intercom_channel_open(intercom, IntercomChannelIdCli, nullptr, nullptr);
            const uint32_t start = vesk_get_tick();
            sent = intercom_tx(cli, g_payload, 10, 300);
            waited = vesk_get_tick() - start;
        },
        [] { coproc_link_set_listening(0x01FE & ~(1u << IntercomChannelIdCli)); });
    EXPECT_EQ(sent, 0u);
    EXPECT_GE(waited, 300u);
    EXPECT_LE(waited, 302u);
    EXPECT_EQ(g_device.error_events, 0);
}

// A silent co-processor: ten attempts, each logged with the attempts left and 500 ms, then the
// Sync error, published and logged again every 5 s.
TEST(Intercom, TenFailedInitialAttemptsThenTheSyncErrorEvery5s) {
    static bool errors = false;
    run_intercom(
        [](Intercom*) { errors = wait_until([] { return g_device.error_events >= 2; }, 40000); },
        [] { coproc_link_inject(CoprocLinkFaultSilentHandshake, 1); });
    std::vector<std::string> expected;
    for (int left = 9; left >= 0; --left)
        expected.push_back("Initial sync failed, retrying (#" + std::to_string(left) +
                           ") in 500 ms");
    EXPECT_EQ(log_lines_with("Initial sync failed"), expected);
    ASSERT_TRUE(errors);
    EXPECT_STREQ(g_device.last_error, "Externally requested sync failed");
    EXPECT_EQ(g_device.error_ticks[1] - g_device.error_ticks[0], 5001u);
    EXPECT_EQ(g_device.in_sync_events, 0);
    EXPECT_EQ(g_device.out_of_sync_events, 0) << "never in sync, so no out-of-sync event";
}

// A peer that holds CTS: the frame is not sent within 1000 ms and the link reports "Other side
// has died"; with error handling disabled the same is one log line and the link goes on.
static void run_stalled_peer(bool disabled) {
    static bool g_disabled;
    static uint32_t sent_at = 0;
    static bool error_seen = false;
    g_disabled = disabled;
    run_intercom([](Intercom* intercom) {
        IntercomChannel* wifi = open_wifi(intercom);
        wait_until([] { return coproc_link_device_ready(IntercomChannelIdWifiControl); }, 100);
        if (g_disabled) intercom_error_handling_disable(intercom);
        on_model([] { coproc_link_inject(CoprocLinkFaultCtsStall, 1); });
        sent_at = vesk_get_tick();
        intercom_tx(wifi, g_payload, 16, 100);
        error_seen = wait_until([] { return g_device.error_events >= 1; }, 3000);
    });
    if (disabled) {
        EXPECT_FALSE(error_seen);
        EXPECT_THAT(log_lines_with("Intercom error in disabled state"),
                    ElementsAre("Intercom error in disabled state: 2"));
        EXPECT_TRUE(log_lines_with("Other side has died").empty());
        EXPECT_EQ(g_device.out_of_sync_events, 0);
    } else {
        ASSERT_TRUE(error_seen);
        EXPECT_STREQ(g_device.last_error, "Other side has died");
        const uint32_t after = g_device.error_ticks[0] - sent_at;
        EXPECT_GE(after, 1000u);
        EXPECT_LE(after, 1005u);
        EXPECT_EQ(g_device.out_of_sync_events, 1);
        EXPECT_FALSE(log_lines_with("Other side has died").empty());
    }
}

TEST(Intercom, StalledPeerIsOtherSideHasDied) {
    run_stalled_peer(false);
}

TEST(Intercom, StalledPeerWithErrorHandlingDisabledIsOneLogLine) {
    run_stalled_peer(true);
}

// A corrupted frame from the co-processor (a wrong check, or data_size 1020 whatever its check):
// the frame is written to the log, the link goes out of sync and back in through the handshake,
// and the next frame is delivered. Corrupted frames again and again in a row end in the Framing
// error for good.
static void run_corrupted_frame(CoprocLinkFault fault) {
    {
        static CoprocLinkFault g_fault;
        static bool resynced = false, delivered = false;
        g_fault = fault;
        run_intercom([](Intercom* intercom) {
            open_wifi(intercom);
            wait_until([] { return coproc_link_device_ready(IntercomChannelIdWifiControl); }, 100);
            on_model([] {
                coproc_link_inject(g_fault);
                const uint8_t bad[4] = {1, 2, 3, 4}, good[4] = {5, 6, 7, 8};
                coproc_link_send(IntercomChannelIdWifiControl, bad, sizeof bad);
                coproc_link_send(IntercomChannelIdWifiControl, good, sizeof good);
            });
            resynced = wait_until([] { return g_device.in_sync_events >= 2; }, 3000);
            delivered = wait_until([] { return g_device.frames >= 1; }, 1000);
        });
        EXPECT_TRUE(resynced);
        ASSERT_TRUE(delivered);
        EXPECT_EQ(g_device.frames, 1u) << "the corrupted frame is not delivered";
        EXPECT_EQ(g_device.first_word[0], 0x08070605u);
        EXPECT_EQ(g_device.out_of_sync_events, 1);
        EXPECT_EQ(g_device.error_events, 0);
        const std::string log = g_log.text();
        EXPECT_NE(log.find(fault == CoprocLinkFaultBadCheck ? "chan : 1\r\nsize : 4\r\ndata : \r\n"
                                                            : "chan : 1\r\nsize : 1020\r\n"),
                  std::string::npos);
        EXPECT_NE(log.find("\r\ncheck: 0x"), std::string::npos);
        EXPECT_THAT(log_lines_with("re-syncing"), ElementsAre("Corrupted frame received, "
                                                              "re-syncing (1 of 3)"));
    }
}

TEST(Intercom, FrameWithABadCheckIsDumpedThenTheLinkResyncs) {
    run_corrupted_frame(CoprocLinkFaultBadCheck);
}

TEST(Intercom, FrameWithDataSize1020IsDumpedThenTheLinkResyncs) {
    run_corrupted_frame(CoprocLinkFaultOversize);
}

TEST(Intercom, CorruptedFramesInARowEndInTheFramingError) {
    static bool dead = false;
    run_intercom([](Intercom* intercom) {
        open_wifi(intercom);
        for (int i = 0; i < 4; ++i) {
            const int before = g_device.in_sync_events;
            on_model([] {
                coproc_link_inject(CoprocLinkFaultBadCheck);
                const uint8_t bad[4] = {1, 2, 3, 4};
                coproc_link_send(IntercomChannelIdWifiControl, bad, sizeof bad);
            });
            if (i < 3) wait_until([before] { return g_device.in_sync_events > before; }, 3000);
        }
        dead = wait_until([] { return g_device.error_events >= 2; }, 12000);
    });
    ASSERT_TRUE(dead);
    EXPECT_STREQ(g_device.last_error, "Corrupted frame received");
    EXPECT_EQ(g_device.error_ticks[1] - g_device.error_ticks[0], 5001u);
    EXPECT_EQ(g_device.in_sync_events, 4);
    EXPECT_EQ(log_lines_with("re-syncing").size(), 3u);
}

// The co-processor pulls the IRQ line low: a second handshake, a second in-sync event (and no
// out-of-sync one), and frames flow both ways after it.
TEST(Intercom, CoprocessorResyncRequestPublishesASecondInSyncEvent) {
    static bool resynced = false, delivered = false;
    static size_t sent = 0;
    run_intercom([](Intercom* intercom) {
        IntercomChannel* wifi = open_wifi(intercom);
        wait_until([] { return coproc_link_device_ready(IntercomChannelIdWifiControl); }, 100);
        on_model([] { coproc_link_inject(CoprocLinkFaultResync); });
        resynced = wait_until([] { return g_device.in_sync_events >= 2; }, 3000);
        sent = intercom_tx(wifi, g_payload, 8, 1000);
        on_model([] {
            const uint8_t hello[4] = {9, 9, 9, 9};
            coproc_link_send(IntercomChannelIdWifiControl, hello, sizeof hello);
        });
        delivered =
            wait_until([] { return g_device.frames >= 1 && g_received.frames() >= 1; }, 1000);
    });
    EXPECT_TRUE(resynced);
    EXPECT_EQ(sent, 8u);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(g_device.out_of_sync_events, 0);
    EXPECT_EQ(coproc_link_stats().handshakes, 2u);
}

// Frames the device cannot take are the co-processor's mistakes: a channel past the table, a
// channel nobody opened, a Meta payload of the wrong size. Each is logged and dropped, and the
// link goes on.
TEST(Intercom, FramesOnNoChannelAreLoggedAndDropped) {
    static bool delivered = false;
    run_intercom([](Intercom* intercom) {
        open_wifi(intercom);
        wait_until([] { return coproc_link_device_ready(IntercomChannelIdWifiControl); }, 100);
        on_model([] {
            coproc_link_inject(CoprocLinkFaultChannelPastTable, 12);
            coproc_link_inject(CoprocLinkFaultChannelPastTable, 255);
            coproc_link_inject(CoprocLinkFaultUnopenedChannel, IntercomChannelIdMatter);
            coproc_link_inject(CoprocLinkFaultUnopenedChannel, IntercomChannelIdMeta);
            const uint8_t good[4] = {5, 6, 7, 8};
            coproc_link_send(IntercomChannelIdWifiControl, good, sizeof good);
        });
        delivered = wait_until([] { return g_device.frames >= 1; }, 1000);
    });
    ASSERT_TRUE(delivered);
    EXPECT_EQ(g_device.first_word[0], 0x08070605u);
    EXPECT_EQ(g_device.error_events, 0);
    EXPECT_EQ(g_device.in_sync_events, 1);
    EXPECT_THAT(log_lines_with("dropped"),
                ElementsAre("Frame on channel 12 dropped: there is no such channel",
                            "Frame on channel 255 dropped: there is no such channel",
                            "Frame on Matter dropped: the channel is not open",
                            "Meta payload of 4 bytes dropped"));
}

// A co-processor that answers the handshake with wrong bytes: each step reads them, drops them and
// runs its full 1000 ms before the attempt fails; the next attempt, answered rightly, syncs.
TEST(Intercom, HandshakeStepFedWrongBytesRunsItsFull1000Ms) {
    static uint32_t started = 0, failed_after = 0;
    static uint64_t wrong_echoes = 0;
    static bool synced = false;
    run_intercom(
        [](Intercom*) {
            started = vesk_get_tick();
            wait_until([] { return !log_lines_with("Initial sync failed").empty(); }, 3000);
            failed_after = vesk_get_tick() - started;
            on_model([] {
                wrong_echoes = coproc_link_stats().wrong_echoes;
                coproc_link_inject(CoprocLinkFaultWrongEcho, 0);
            });
            synced = wait_until([] { return g_device.in_sync_events >= 1; }, 3000);
        },
        [] { coproc_link_inject(CoprocLinkFaultWrongEcho, 1); });
    EXPECT_GE(failed_after, 1000u);
    EXPECT_LE(failed_after, 1010u);
    EXPECT_GT(wrong_echoes, 100u) << "the step went on reading wrong answers";
    EXPECT_TRUE(synced);
    EXPECT_THAT(log_lines_with("Initial sync failed"),
                ElementsAre("Initial sync failed, retrying (#9) in 500 ms"));
    EXPECT_EQ(g_device.error_events, 0);
}

// The co-processor asks for a handshake as soon as one ends, before this side has read the last
// echo and armed its line (which clears what the line latched meanwhile): the co-processor asks
// again when no handshake follows, the request is served (a second handshake), and frames flow
// both ways after it. On virtual time: the co-processor's repeat is a board event 50 ms on, and
// the waits here must span as much board time as they count in ticks.
TEST(Intercom, ResyncRequestedAsTheHandshakeEndsIsServed) {
    static bool resynced = false, delivered = false;
    static size_t sent = 0;
    run_intercom(
        [](Intercom* intercom) {
            IntercomChannel* wifi = open_wifi(intercom);
            resynced = wait_until([] { return g_device.in_sync_events >= 2; }, 3000);
            sent = intercom_tx(wifi, g_payload, 8, 1000);
            on_model([] {
                const uint8_t hello[4] = {7, 7, 7, 7};
                coproc_link_send(IntercomChannelIdWifiControl, hello, sizeof hello);
            });
            delivered =
                wait_until([] { return g_device.frames >= 1 && g_received.frames() >= 1; }, 1000);
        },
        [] { coproc_link_inject(CoprocLinkFaultResyncOnLink); }, Clock::Virtual);
    EXPECT_TRUE(resynced);
    EXPECT_EQ(sent, 8u);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(coproc_link_stats().handshakes, 2u);
    EXPECT_EQ(g_device.out_of_sync_events, 0);
    EXPECT_EQ(g_device.error_events, 0);
}
