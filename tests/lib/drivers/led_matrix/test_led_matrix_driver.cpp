// The LED matrix driver's register code on the MCU's models (OCTOSPI1, TIM5/TIM8, SPI2, GPDMA1)
// with the front display's board behind them (the chain, the row drivers, the supply), on the
// virtual clock.
//
// Checked: the registers as the driver programs them; after the start the chain holds the exact
// configuration and has seen ten Vsyncs, and the rows stay off until the eleventh frame's end;
// then each slot of the scan cycle lights its line; every frame is 384 latches and begins after
// the compare in the first line of a scan cycle; no byte is written while a transfer is on its
// way; a supply cut and a restart give the full configuration again; the row scan costs no board
// events while nothing is armed; the control channel's image of the panel is its PNG.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <front_display_model.h>
#include <gpio_model.h>
#include <led_matrix_driver.h>
#include <led_matrix_tables.h>
#include <octospi_model.h>
#include <png_file.h>
#include <sim_control.h>
#include <sim_events.h>
#include <tim_model.h>
#include <vesk/core/kernel.h>

#include <irq_ctrl.h>

#include "board_test_support.h"
#include "hal_test_support.h"
#include "log_capture_support.h"

namespace {

uint32_t g_frames_done = 0;

void on_frame_done(void*) {
    g_frames_done++;
}

// Waits (on the virtual clock) until `done` or `ms` have passed.
template <typename Done>
bool wait_for(Done done, uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
        if (done()) return true;
        vesk_delay_ms(1);
    }
    return done();
}

uint8_t g_frame[kFrontDisplayFrameSize];

// The driver's log of a run, and the host's lateness over it on board time: the longest an
// interrupt waited for the firmware and the longest a board event waited for the queue's thread,
// together (a stream waits on both).
vesk_test::LogCapture g_log;

void capture_log_and_lateness() {
    g_log.size = 0;
    vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
    (void)sim_events_latest_start_ns(true);
}

uint64_t host_lateness_ns() {
    return irq_ctrl_longest_wait_ns() + sim_events_latest_start_ns(false);
}

// The driver's time-outs of the run ("Configuration stream N timed out", "Warm-up did not
// finish"): on a host that runs the firmware and the board in time, none.
size_t time_outs() {
    size_t n = 0;
    for (const std::string& m : g_log.messages())
        n += m.find("timed out") != std::string::npos ||
             m.find("did not finish") != std::string::npos;
    return n;
}

// Half the driver's shortest time-out (a configuration stream's 10 ms): a host later than this
// (its stalls add up over a stream's steps, which the longest waits do not show) may have made the
// driver give up on a stream or the warm-up, which no driver could help; a host that keeps up is
// late by a fraction of a millisecond.
constexpr uint64_t kLateHostNs = 5'000'000;

// Whether the driver gave up on something in the run: then only where the host was late by
// kLateHostNs (counted and printed; the caller does not judge the start exactly), never
// otherwise.
bool gave_up_on_a_late_host(size_t timed_out, uint64_t lateness_ns) {
    if (timed_out == 0) return false;
    EXPECT_GE(lateness_ns, kLateHostNs)
        << timed_out << " time-outs of the driver on a host late by " << lateness_ns << " ns";
    ::testing::Test::RecordProperty("time_outs_on_a_late_host", static_cast<int>(timed_out));
    printf("time-outs of the driver on a host late by %llu us: %zu\n",
           static_cast<unsigned long long>(lateness_ns / 1000), timed_out);
    return true;
}

vesk_test::FirmwareConfig board_time() {
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.time_jump = sim_events_jump;
    config.log_to_stderr = getenv("LED_TEST_LOG") != nullptr;
    return config;
}

void start_matrix() {
    front_display_scan_init();
    front_display_driver_init(100);
    front_display_driver_set_callback(on_frame_done, nullptr);
    front_display_scan_start();
    front_display_driver_start();
}

void stop_matrix() {
    front_display_scan_release();
    front_display_driver_release();
}

// The row drivers brought up to date (their latches are worked off lazily, on the board's queue)
// and waited for, however late the host runs the queue's thread.
void sync_rows() {
    tim_model_sync();
    vesk_delay_ms(1);
    board_test::on_host_thread([] { sim_events_wait_idle(0); });
}

// Sends the frame and waits for its report: 20 ms of board time (a frame takes about 3), and as
// much again as the host has been late so far (it may have held back the firmware or the board's
// queue meanwhile).
bool send_and_wait() {
    const uint32_t before = g_frames_done;
    front_display_driver_send(g_frame);
    for (uint64_t ms = 0; ms < 20 + host_lateness_ns() / 1000000; ++ms) {
        if (g_frames_done > before) return true;
        vesk_delay_ms(1);
    }
    return g_frames_done > before;
}

void expect_configuration(const LedChainModel& chain) {
    // Colour 0 holds the value that travelled first (value 3 of the stream).
    const uint16_t expected[4][3] = {{0x1730, 0x1730, 0x1730},
                                     {0x5FFF, 0x73FF, 0x7FFF},
                                     {0x41F7, 0x41F7, 0x41F7},
                                     {0x4001, 0x4001, 0x4001}};
    for (const LedChainChip& chip : chain.chips) {
        for (uint32_t r = 0; r < 4; ++r) {
            EXPECT_TRUE(chip.config_written[r]) << r;
            for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(chip.config[r][c], expected[r][c]) << r;
        }
    }
    EXPECT_TRUE(chain.outputs_enabled);
    EXPECT_EQ(chain.config_writes, 4u);
    EXPECT_EQ(chain.unexpected_commands, 0u);
}

}  // namespace

TEST(LedMatrixDriver, StartsFramesAndScansAsTheChipsNeed) {
    for (size_t i = 0; i < sizeof g_frame; ++i) g_frame[i] = static_cast<uint8_t>(i * 13 + 1);
    static FrontDisplayModelState at_start{}, after_frames{}, idle_before{}, idle_after{};
    static TimModelState t5_idle_before{}, t5_idle_after{};
    static bool frames_done_ok = true;
    static size_t timed_out = 0;
    static uint64_t lateness_ns = 0;
    g_frames_done = 0;
    vesk_test::run_on_hal(
        [] {
            capture_log_and_lateness();
            front_display_model_set_png_path("");
            static const GpioModelDriverId supply = gpio_model_add_driver("test");
            gpio_model_drive(supply, gpio_model_pin('B', 12), GpioModelDriveHigh);
            start_matrix();
            sync_rows();
            at_start = front_display_model_state();
            for (int n = 0; n < 3; ++n) frames_done_ok = send_and_wait() && frames_done_ok;
            vesk_delay_ms(2);
            sync_rows();
            after_frames = front_display_model_state();
            // A static frame: 100 ms of scanning with nothing armed.
            idle_before = front_display_model_state();
            t5_idle_before = tim_model_state(McuTim5);
            vesk_delay_ms(100);
            t5_idle_after = tim_model_state(McuTim5);
            sync_rows();
            idle_after = front_display_model_state();
            stop_matrix();
            gpio_model_drive(supply, gpio_model_pin('B', 12), GpioModelDriveRelease);
            timed_out = time_outs();
            lateness_ns = host_lateness_ns();
        },
        board_time());
    EXPECT_TRUE(frames_done_ok);
    EXPECT_EQ(g_frames_done, 3u);
    ::testing::Test::RecordProperty("host_lateness_us", static_cast<int>(lateness_ns / 1000));

    // The registers.
    const TimModelState t5 = tim_model_state(McuTim5);
    EXPECT_EQ(t5.psc, 16u);
    EXPECT_EQ(t5.arr, 179u);
    EXPECT_EQ(t5.ccr[0], 170u);
    EXPECT_EQ(t5.ccr[1], 176u);
    EXPECT_EQ(t5.trigger_output, McuTimTriggerOutputUpdate);
    EXPECT_EQ(tim_model_period_ns(McuTim5), 19125u);
    const TimModelState t8 = tim_model_state(McuTim8);
    EXPECT_EQ(t8.psc, 10u);
    EXPECT_EQ(t8.arr, 1u);
    EXPECT_EQ(t8.rcr, 137u);
    EXPECT_TRUE(t8.one_pulse);
    EXPECT_TRUE(t8.main_output || t8.bursts > 0);
    EXPECT_EQ(t8.slave_mode, McuTimSlaveTrigger);
    EXPECT_GT(t8.bursts, 0u);
    EXPECT_EQ(t8.burst_overruns, 0u);
    const OctospiModelState o = octospi_model_state();
    EXPECT_EQ(o.prescaler, 7u);
    EXPECT_EQ(o.lines, McuOctospiData2Lines);
    // (A stream the driver gave up on is left to the interface, which the next one may meet.)
    if (timed_out == 0) {
        EXPECT_EQ(o.early_writes, 0u) << "a transfer begun while one was on its way";
    }

    // The start, judged exactly where the driver gave up on nothing: the exact configuration, ten
    // Vsyncs, five configuration streams and ten frames, rows off all along; then three frames: no
    // Vsync, 384 latches each, aligned, each begun after a first line's compare. A time-out that
    // the driver logged (it gave up on a stream or on the warm-up, and went on) is the host's
    // doing only where the host ran the firmware or the board late by half the shortest
    // time-out: then it is counted and the start not judged, never otherwise.
    EXPECT_EQ(after_frames.frame_streams, at_start.frame_streams + 3);
    if (!gave_up_on_a_late_host(timed_out, lateness_ns)) {
        EXPECT_EQ(after_frames.chain.misaligned_streams, 0u);
        expect_configuration(at_start.chain);
        EXPECT_EQ(at_start.chain.vsyncs, 10u);
        EXPECT_EQ(at_start.streams, 15u);
        EXPECT_EQ(at_start.frame_streams, 10u);
        EXPECT_EQ(at_start.lit_latches, 0u);
        EXPECT_EQ(at_start.frames_after_compare, 10u);
        EXPECT_GT(at_start.row_latches, 0u);

        EXPECT_EQ(after_frames.chain.vsyncs, 10u);
        EXPECT_EQ(after_frames.frame_streams, 13u);
        EXPECT_EQ(after_frames.chain.data_latches, 13u * kLedDriverGroups);
        EXPECT_EQ(after_frames.frames_after_compare, 13u);
        EXPECT_EQ(after_frames.frames_after_fresh_compare, 13u);
        // (More compare interrupts than frames only where the host's handler spans a line: a
        // stray compare is ignored.)
        EXPECT_GE(t5.cc1_interrupts, 13u);
        // Rows off until the eleventh frame has ended, lit before the twelfth has.
        EXPECT_GT(after_frames.first_lit_ns, after_frames.frame_end_ns[10]);
        EXPECT_LT(after_frames.first_lit_ns, after_frames.frame_end_ns[11]);
    }
    // Slot s of the cycle lights line s (with the configuration the driver sent whole).
    for (uint32_t s = 0; s < kLedScanLines && timed_out == 0; ++s)
        EXPECT_EQ(after_frames.shown[s], static_cast<int8_t>(s)) << s;

    // Every frame DMA starts in the first line of a scan cycle, judged on board time where the
    // host ran the firmware in time: each frame whose compare the driver armed (cleared CC1IF)
    // within a cycle's first line, before its compare, and whose compare's handler ended before
    // the next line's compare, began after that very compare. A host that serves the row DMA's
    // interrupt or the compare's later than that moves the arm or the frame to a later line,
    // which no driver could help: those are counted and printed, not judged. Always: no frame
    // began on a compare older than the driver's arm.
    EXPECT_EQ(after_frames.frames_armed_in_first_line_begun_there,
              after_frames.frames_armed_in_first_line);
    printf(
        "frames armed in time (first line, before its compare): %u of 13, all begun there: "
        "%u; begun after a first line's compare: %u (latest line %u)\n",
        after_frames.frames_armed_in_first_line,
        after_frames.frames_armed_in_first_line_begun_there,
        after_frames.frames_after_first_line_compare, after_frames.latest_compare_line);

    // The static frame: the scan ran on (about 5,229 lines in 100 ms) in one catch-up.
    EXPECT_GE(idle_after.row_latches - idle_before.row_latches, 5000u);
    EXPECT_LE(t5_idle_after.catch_ups - t5_idle_before.catch_ups, 1u);
    for (uint32_t s = 0; s < kLedScanLines && timed_out == 0; ++s)
        EXPECT_EQ(idle_after.shown[s], static_cast<int8_t>(s)) << s;
}

// The supply cut under a running matrix loses the chain's state; the driver's restart (as the
// service does it on the supply's return) gives the full configuration and warm-up again.
TEST(LedMatrixDriver, SupplyCutThenRestartReinitialisesTheChain) {
    static FrontDisplayModelState cut{}, restarted{};
    static bool frames_done_ok = true;
    static size_t timed_out = 0;
    static uint64_t lateness_ns = 0;
    vesk_test::run_on_hal(
        [] {
            capture_log_and_lateness();
            front_display_model_set_png_path("");
            static const GpioModelDriverId outside = gpio_model_add_driver("test");
            gpio_model_drive(outside, gpio_model_pin('B', 12), GpioModelDriveHigh);
            start_matrix();
            frames_done_ok = send_and_wait();
            gpio_model_drive(outside, gpio_model_pin('B', 12), GpioModelDriveLow);
            stop_matrix();
            cut = front_display_model_state();
            gpio_model_drive(outside, gpio_model_pin('B', 12), GpioModelDriveHigh);
            vesk_delay_ms(50);
            start_matrix();
            frames_done_ok = send_and_wait() && frames_done_ok;
            sync_rows();
            restarted = front_display_model_state();
            stop_matrix();
            gpio_model_drive(outside, gpio_model_pin('B', 12), GpioModelDriveRelease);
            timed_out = time_outs();
            lateness_ns = host_lateness_ns();
        },
        board_time());
    EXPECT_FALSE(cut.chain.powered);
    EXPECT_EQ(cut.supply_cuts, 1u);
    EXPECT_EQ(cut.chain.config_writes, 0u);
    // The restart as the start, judged exactly where the driver gave up on nothing.
    if (gave_up_on_a_late_host(timed_out, lateness_ns)) return;
    EXPECT_TRUE(frames_done_ok);
    expect_configuration(restarted.chain);
    EXPECT_EQ(restarted.chain.vsyncs, 10u);
    EXPECT_EQ(restarted.chain.data_latches, 11u * kLedDriverGroups);
    EXPECT_TRUE(restarted.lit_latches == 0 || restarted.first_lit_ns > restarted.frame_end_ns[10]);
    EXPECT_EQ(restarted.chain.misaligned_streams, 0u);
}

// A warm-up that cannot finish (the row scan not running yet, so no frame starts) is given up
// after its time; the first frame sent after it goes out once the scan runs and is reported.
TEST(LedMatrixDriver, WarmUpThatTimesOutLeavesTheDriverReadyForFrames) {
    static bool frame_done_ok = false;
    static uint32_t frames_done = 0;
    g_frames_done = 0;
    vesk_test::run_on_hal(
        [] {
            front_display_model_set_png_path("");
            static const GpioModelDriverId supply = gpio_model_add_driver("test");
            gpio_model_drive(supply, gpio_model_pin('B', 12), GpioModelDriveHigh);
            front_display_scan_init();
            front_display_driver_init(100);
            front_display_driver_set_callback(on_frame_done, nullptr);
            front_display_driver_start();
            front_display_scan_start();
            frame_done_ok = send_and_wait();
            frames_done = g_frames_done;
            stop_matrix();
            gpio_model_drive(supply, gpio_model_pin('B', 12), GpioModelDriveRelease);
        },
        board_time());
    EXPECT_TRUE(frame_done_ok);
    EXPECT_EQ(frames_done, 1u);
}

// The control channel's "front-display image" is the panel's PNG as data, read while the matrix
// runs: the same pixels, and a counter that stays while the panel does.
TEST(LedMatrixDriver, ImageVerbGivesThePngsPixels) {
    for (size_t i = 0; i < sizeof g_frame; ++i) g_frame[i] = static_cast<uint8_t>(i * 29 + 7);
    char tmpl[] = "/tmp/vesk_front_image_XXXXXX";
    static std::string dir;
    dir = mkdtemp(tmpl);
    static std::string reply, again, png_error;
    static std::vector<uint8_t> file;
    static bool frames_done_ok = true;
    vesk_test::run_on_hal(
        [] {
            front_display_model_set_png_path("");
            static const GpioModelDriverId supply = gpio_model_add_driver("test");
            gpio_model_drive(supply, gpio_model_pin('B', 12), GpioModelDriveHigh);
            start_matrix();
            // PNGs from the first lit frame on; the start runs as in the tests above.
            front_display_model_set_png_path(dir + "/front_display.png");
            for (int n = 0; n < 12; ++n) frames_done_ok = send_and_wait() && frames_done_ok;
            vesk_delay_ms(2);
            board_test::on_host_thread([] {
                // The PNG is written from the board's queue: its last write done first.
                sim_events_wait_idle(0);
                sim_control_reset();
                sim_control_register(front_display_model.verbs);
                SimControlReply r1;
                reply = sim_control_execute("front-display image", &r1);
                uint32_t w = 0, h = 0;
                if (!png_file_read(dir + "/front_display.png", PngFileRgb, &file, &w, &h) ||
                    w != 72 || h != 16)
                    png_error = "no 72x16 PNG";
                const std::vector<std::string> words = board_test::words(reply);
                SimControlReply r2;
                if (words.size() > 1)
                    again = sim_control_execute("front-display image " + words[1], &r2);
                sim_control_reset();
            });
            stop_matrix();
            gpio_model_drive(supply, gpio_model_pin('B', 12), GpioModelDriveRelease);
            front_display_model_set_png_path("");
        },
        board_time());
    EXPECT_TRUE(frames_done_ok);
    EXPECT_EQ(png_error, "");
    const std::vector<std::string> w = board_test::words(reply.substr(0, reply.find('\n')));
    ASSERT_EQ(w.size(), 6u) << reply.substr(0, 80);
    EXPECT_EQ(w[0], "image");
    EXPECT_EQ(w[2], "72");
    EXPECT_EQ(w[3], "16");
    EXPECT_EQ(w[4], "rgb");
    EXPECT_EQ(reply.substr(reply.find('\n')), "\nok\n");
    const std::vector<uint8_t> pixels = board_test::base64_decode(w[5]);
    EXPECT_EQ(pixels.size(), 3u * 72u * 16u);
    EXPECT_EQ(pixels, file);
    EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0), static_cast<long>(pixels.size()))
        << "the frame is lit";
    EXPECT_EQ(again, "image " + w[1] + " unchanged\nok\n");
    unlink((dir + "/front_display.png").c_str());
    rmdir(dir.c_str());
}
