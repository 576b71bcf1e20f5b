// The SAI audio output on the SAI, DMA, pin and amplifier models, in real time: the divider rule,
// the block, pins, amplifier and DMA channel as init leaves them and its log lines, an init that
// stops at a block that does not disable, a 1 kHz sine played through a 1024-sample buffer
// refilled from the half and complete callbacks (its WAV measured by sox), stop, the DMA's error
// texts and the misuse crashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include <board_host_models.h>
#include <gpdma_model.h>
#include <gpio_model.h>
#include <mcu/gpdma.h>
#include <mcu/sai.h>
#include <ns4168_model.h>
#include <sai_model.h>
#include <vesk_hal.h>
#include <vesk_hal_clock.h>
#include <vesk_hal_dma.h>
#include <vesk_hal_sai.h>

#include "board_test_support.h"
#include "firmware_test_support.h"
#include "host_test_support.h"
#include "log_capture_support.h"
#include "wav_test_support.h"

using board_test::on_host_thread;

namespace {

constexpr uint32_t kSaiInterrupts = kMcuGpdmaFlagTc | kMcuGpdmaFlagHt | kMcuGpdmaFlagTo |
                                    kMcuGpdmaFlagUse | kMcuGpdmaFlagUle | kMcuGpdmaFlagDte;
constexpr double kFrameRate = 160e6 / (14 * 256);
constexpr GpioModelPin kAmplifierPin = gpio_model_pin('H', 3);

vesk_test::LogCapture g_log;

uint32_t sai_channel();

// The hardware layer's early start-up before the scheduler, then in the body the clock tree at
// 160 MHz before `body`. The DMA channel a run's init took is given back at the start of the
// next run: the allocator's table outlives the run in this process (on the device a reset clears
// it), and a suite repeated in one process would otherwise run out of channels.
template <typename F>
void run_on_board(F&& body, bool log_to_stderr = false) {
    static uint32_t taken = kMcuGpdmaChannelCount;
    vesk_test::show_failures_of_firmware_contexts();
    vesk_test::FirmwareConfig config;
    config.clock = VeskPortClockWall;
    config.log_to_stderr = log_to_stderr;
    config.before_scheduler = [] {
        mcu_host_power_on();
        board_host_power_on();
        g_log.size = 0;
        vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
        vesk_hal_init_early();
    };
    vesk_test::run_firmware(
        [&body] {
            if (taken < kMcuGpdmaChannelCount) vesk_hal_dma_free_gpdma_channel(taken);
            taken = kMcuGpdmaChannelCount;
            vesk_hal_clock_init();
            body();
            taken = sai_channel();
        },
        config);
}

// The DMA channel init took for the SAI (the allocator's first free one), 16 when none is set up.
uint32_t sai_channel() {
    for (uint32_t ch = 0; ch < kMcuGpdmaChannelCount; ++ch) {
        if (gpdma_model_channel(ch).interrupts == kSaiInterrupts) return ch;
    }
    return kMcuGpdmaChannelCount;
}

std::vector<std::string> sai_lines() {
    std::vector<std::string> out;
    const std::string all = g_log.text();
    for (size_t pos = 0; (pos = all.find("[VeskHalSAI]", pos)) != std::string::npos;) {
        const size_t level = all.rfind('[', pos - 1);
        const size_t msg = all.find("\x1b[0m", pos) + 4;
        const size_t eol = all.find("\r\n", msg);
        out.push_back(all.substr(level, 3) + " " + all.substr(msg, eol - msg));
        pos = eol;
    }
    return out;
}

}  // namespace

// q = kernel × 10 / 11,289,600; the divider is q / 10, one more when q ends in 9.
TEST(SaiDivider, RuleForKernelClocks) {
    struct Case {
        uint32_t kernel_hz;
        uint32_t divider;
    };
    for (const Case c : {Case{160000000, 14}, Case{168215040, 15}, Case{168215039, 14},
                         Case{80000000, 7}, Case{66608640, 6}, Case{722534400, 64}}) {
        EXPECT_EQ(vesk_hal_sai_master_clock_divider(c.kernel_hz), c.divider) << c.kernel_hz;
    }
}

// Init at 160 MHz: the divider's lines (the error as a percentage of 44.1 kHz), block A as the
// amplifier takes it, the pins on alternate function 13, the amplifier's pin low, the DMA channel
// with its interrupts, the block's DMA requests on and the block disabled.
TEST(Sai, InitProgramsTheOutput) {
    static bool ok;
    run_on_board([] { ok = vesk_hal_sai_init(); });
    EXPECT_TRUE(ok);
    EXPECT_THAT(sai_lines(),
                ::testing::ElementsAre("[I] mckdiv: 14, real_freq: 446428", "[I] error: 1.23%",
                                       "[I] vesk_hal_sai_init done"));
    const SaiModelBlock b = sai_model_block(McuSai1A);
    EXPECT_FALSE(b.enabled);
    EXPECT_TRUE(b.dma_enabled);
    EXPECT_EQ(b.configuration.mode, McuSaiModeMasterTransmitter);
    EXPECT_EQ(b.configuration.protocol, McuSaiProtocolFree);
    EXPECT_EQ(b.configuration.data_size, McuSaiDataSize16);
    EXPECT_FALSE(b.configuration.lsb_first);
    EXPECT_EQ(b.configuration.sync, McuSaiSyncAsynchronous);
    EXPECT_TRUE(b.configuration.mono);
    EXPECT_FALSE(b.configuration.no_divider);
    EXPECT_EQ(b.configuration.master_clock_divider, 14u);
    EXPECT_FALSE(b.configuration.oversampling_512);
    EXPECT_EQ(b.control.fifo_threshold, McuSaiFifoThresholdEmpty);
    EXPECT_EQ(b.control.companding, McuSaiCompandingNone);
    EXPECT_EQ(b.frame.length, 32u);
    EXPECT_EQ(b.frame.active_length, 16u);
    EXPECT_TRUE(b.frame.channel_side);
    EXPECT_FALSE(b.frame.active_high);
    EXPECT_TRUE(b.frame.before_first_bit);
    EXPECT_EQ(b.slots.size, McuSaiSlotSize16);
    EXPECT_EQ(b.slots.count, 2u);
    EXPECT_EQ(b.slots.enabled, 0x3u);
    for (uint8_t pin : {8, 9, 10}) {
        const GpioModelPinState p = gpio_model_pin_state(gpio_model_pin('A', pin));
        EXPECT_EQ(p.mode, McuGpioModeAlternate) << "PA" << int(pin);
        EXPECT_EQ(p.alternate, 13u) << "PA" << int(pin);
        EXPECT_FALSE(p.open_drain);
    }
    const GpioModelPinState amp = gpio_model_pin_state(kAmplifierPin);
    EXPECT_EQ(amp.mode, McuGpioModeOutput);
    EXPECT_FALSE(amp.level);
    ASSERT_LT(sai_channel(), kMcuGpdmaChannelCount) << "a channel with the six interrupts";
    EXPECT_FALSE(gpdma_model_channel(sai_channel()).enabled);
}

// A block that does not acknowledge the disable: the error line, false, and the rest left
// unconfigured (no DMA channel taken, the block's DMA requests off).
TEST(Sai, InitStopsAtABlockThatDoesNotDisable) {
    static bool ok = true;
    run_on_board([] {
        mcu_sai_enable(McuSai1A, true);
        on_host_thread([] { sai_model_set_stuck(McuSai1A, true); });
        ok = vesk_hal_sai_init();
        on_host_thread([] { sai_model_set_stuck(McuSai1A, false); });
    });
    EXPECT_FALSE(ok);
    EXPECT_THAT(sai_lines(), ::testing::ElementsAre("[E] vesk_hal_sai_disable failed"));
    EXPECT_EQ(sai_channel(), kMcuGpdmaChannelCount) << "no DMA channel set up";
    EXPECT_FALSE(sai_model_block(McuSai1A).dma_enabled);
}

namespace {

// The audio service's part in the playback tests: refills the half that has just played with the
// next samples of a 1 kHz sine generated for the output's real rate, and records each callback.
struct Callback {
    VeskHalSaiEvent event;
    uint64_t frames;       // frames the block had played by the callback
    uint64_t frames_done;  // and by the end of its refill
};
constexpr size_t kMaxCallbacks = 1024;
constexpr uint32_t kMaxDepth = 4096;
struct Player {
    uint32_t depth;
    int16_t buffer[kMaxDepth];
    uint64_t next_sample;
    Callback callbacks[kMaxCallbacks];
    size_t count;
    // After the run.
    bool amplifier_on_while_playing;
    bool idle_after_stop;
    size_t count_at_stop;
    size_t count_later;
    uint64_t frames_at_stop;
    uint32_t channel;
    McuGpdmaNode item;  // the channel's linked-list item while playing
};
Player g_player;

int16_t sine(uint64_t n) {
    return static_cast<int16_t>(12000.0 *
                                sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / kFrameRate));
}

void fill(size_t from, size_t count) {
    for (size_t i = 0; i < count; ++i) g_player.buffer[from + i] = sine(g_player.next_sample++);
}

void on_audio(VeskHalSaiEvent event, void*) {
    const uint64_t frames = sai_model_block(McuSai1A).frames;
    const uint32_t half = g_player.depth / 2;
    fill(event == VeskHalSaiEventHalfTransfer ? 0 : half, half);
    if (g_player.count < kMaxCallbacks)
        g_player.callbacks[g_player.count++] = {event, frames, sai_model_block(McuSai1A).frames};
}

// Plays the sine through a buffer of `depth` samples for `ms`, then stops.
void play(uint32_t depth, uint32_t ms) {
    static uint32_t play_ms;
    play_ms = ms;
    g_player = {};
    g_player.depth = depth;
    run_on_board([] {
        vesk_delay_ms(10);  // the wall-clock tick's start-up burst in first
        ASSERT_TRUE(vesk_hal_sai_init());
        fill(0, g_player.depth);
        vesk_hal_sai_set_buffer(g_player.buffer, g_player.depth);
        vesk_hal_sai_set_callback(on_audio, nullptr);
        vesk_hal_sai_start();
        g_player.amplifier_on_while_playing = ns4168_model_state().on;
        g_player.channel = sai_channel();
        g_player.item = *gpdma_model_channel(g_player.channel).next;
        vesk_delay_ms(play_ms);
        vesk_hal_sai_stop();
        g_player.count_at_stop = g_player.count;
        g_player.frames_at_stop = sai_model_block(McuSai1A).frames;
        g_player.idle_after_stop =
            !mcu_gpdma_channel_is_enabled(g_player.channel) && !mcu_sai_is_enabled(McuSai1A);
        vesk_delay_ms(50);
        g_player.count_later = g_player.count;
    });
}

double rms(const std::vector<int16_t>& s, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count; ++i) sum += double(s[i]) * s[i];
    return sqrt(sum / static_cast<double>(count));
}

// How many callbacks came before the DMA had taken their sample, (i + 1) × half a buffer of the
// loop; the DMA is at most the FIFO's depth ahead of what has played. (The host may deliver a
// callback late, never early.)
size_t early_callbacks() {
    size_t early = 0;
    for (size_t i = 0; i < g_player.count_at_stop; ++i)
        early += g_player.callbacks[i].frames + kMcuSaiFifoDepth < (i + 1) * (g_player.depth / 2);
    return early;
}

}  // namespace

// A buffer of 1024 samples: one 2048-byte DMA block that repeats through its self-linked item,
// a callback for each 512 samples, half first; stop ends them and switches the amplifier off,
// which start had switched on with its 65 Hz filter. (Callbacks 11 ms apart: on a busy host one
// may come too late to be told from the next, so a few may be missing, never extra or early.)
TEST(Sai, CallsBackEvery512SamplesOfA1024SampleBuffer) {
    play(1024, 500);
    EXPECT_EQ(g_player.item.words[0], 2048u);
    EXPECT_EQ(g_player.item.words[3],
              reinterpret_cast<uintptr_t>(gpdma_model_channel(g_player.channel).next))
        << "the item names itself";
    EXPECT_TRUE(g_player.amplifier_on_while_playing);
    const Ns4168ModelState amp = ns4168_model_state();
    EXPECT_EQ(amp.filter_hz, 65u);
    EXPECT_FALSE(amp.on);
    EXPECT_FALSE(gpio_model_level(kAmplifierPin));
    EXPECT_TRUE(g_player.idle_after_stop);
    EXPECT_EQ(g_player.count_later, g_player.count_at_stop) << "no callback after stop";

    const double expected = static_cast<double>(g_player.frames_at_stop) / 512;
    const auto n = static_cast<double>(g_player.count_at_stop);
    EXPECT_LE(n, expected + 1);
    EXPECT_GE(n, expected * 0.95 - 1);
    ASSERT_GT(g_player.count_at_stop, 0u);
    EXPECT_EQ(g_player.callbacks[0].event, VeskHalSaiEventHalfTransfer);
    EXPECT_EQ(early_callbacks(), 0u);
}

// Whether the refill of the half that frame `frame` plays from came in time, judged on the block's
// frame clock: the callback that refills it (the one after the half was last taken) had ended
// before the DMA, at most the FIFO's depth ahead of what has played, took the half's first sample
// again. The first pass plays what was there before start. A refill that came late is the host's
// doing (it ran the firmware's thread late while the board's time went on), not the firmware's.
bool refilled_in_time(uint64_t frame) {
    const uint64_t depth = g_player.depth, half = depth / 2;
    const uint64_t pass = frame / depth, which = frame % depth / half;
    if (pass == 0) return true;
    const uint64_t callback = 2 * (pass - 1) + which;
    if (callback >= g_player.count_at_stop) return false;
    return g_player.callbacks[callback].frames_done + kMcuSaiFifoDepth <=
           pass * depth + which * half;
}

// Two seconds of a 1 kHz sine through a 4096-sample buffer (halves of 46 ms): the callbacks
// alternate half, complete, ... one per 2048 samples played; the WAV holds every sample as
// generated (every one whose refill came in time on the frame clock), every 100 ms of it as loud
// as the rest, and sox measures 1000 Hz.
TEST(Sai, PlaysASineThroughTheDoubleBuffer) {
    vesk_test::HostTempDir dir("vesk_sai");
    const std::string path = dir.file("audio.wav");
    std::string error;
    ASSERT_TRUE(sai_model_open_wav(path, &error)) << error;
    play(kMaxDepth, 2000);
    sai_model_close_wav();
    EXPECT_TRUE(g_player.idle_after_stop);

    const size_t n = g_player.count_at_stop;
    ASSERT_GT(n, 20u);
    EXPECT_NEAR(static_cast<double>(n), static_cast<double>(g_player.frames_at_stop) / 2048, 1.0);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(g_player.callbacks[i].event,
                  i % 2 == 0 ? VeskHalSaiEventHalfTransfer : VeskHalSaiEventTransferComplete)
            << i;
    }
    EXPECT_EQ(early_callbacks(), 0u);

    const SaiModelBlock b = sai_model_block(McuSai1A);
    EXPECT_EQ(b.underruns, 0u);
    EXPECT_EQ(b.audible_frames, b.frames);
    const vesk_test::Wav w = vesk_test::read_wav(path);
    ASSERT_TRUE(w.valid);
    ASSERT_EQ(w.samples.size(), b.frames);
    size_t wrong = 0, late = 0;
    for (size_t i = 0; i < w.samples.size(); ++i) {
        if (!refilled_in_time(i)) {
            ++late;
            continue;
        }
        wrong += w.samples[i] != sine(i);
    }
    EXPECT_EQ(wrong, 0u) << "no sample lost or repeated on the way";
    ::testing::Test::RecordProperty("samples_refilled_late", static_cast<int>(late));
    const size_t window = w.rate / 10;
    const double whole = rms(w.samples, 0, w.samples.size() / window * window);
    for (size_t from = 0; from + window <= w.samples.size(); from += window)
        EXPECT_NEAR(rms(w.samples, from, window), whole, whole * 0.02) << "at sample " << from;

    const vesk_test::CommandResult stat =
        vesk_test::run_command("sox " + vesk_test::shell_quote(path) + " -n stat");
    ASSERT_EQ(stat.status, 0) << stat.output;
    const size_t at = stat.output.find("Rough   frequency:");
    ASSERT_NE(at, std::string::npos) << stat.output;
    EXPECT_NEAR(atof(stat.output.c_str() + at + 18), 1000.0, 10.0) << stat.output;
}

namespace {

struct CrashCase {
    const char* label;
    void (*misuse)(void);
    const char* text;
};

constexpr uint32_t kDepth = 1024;
int16_t g_samples[kDepth];

void start_playing() {
    ASSERT_TRUE(vesk_hal_sai_init());
    vesk_hal_sai_set_buffer(g_samples, kDepth);
    vesk_hal_sai_start();
}

template <uint32_t kFlag>
void dma_error() {
    start_playing();
    on_host_thread([] { gpdma_model_inject_flags(sai_channel(), kFlag); });
    vesk_delay_ms(100);
}

class SaiDeathTest : public ::testing::TestWithParam<CrashCase> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST_P(SaiDeathTest, CrashesWithItsText) {
    const CrashCase c = GetParam();
    EXPECT_EXIT(run_on_board(c.misuse, true), ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
                c.text)
        << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaiDeathTest,
    ::testing::Values(
        CrashCase{"trigger overrun", dma_error<kMcuGpdmaFlagTo>, "SAI DMA trigger overrun"},
        CrashCase{"user setting error", dma_error<kMcuGpdmaFlagUse>,
                  "SAI DMA user setting error Hi"},
        CrashCase{"link transfer error", dma_error<kMcuGpdmaFlagUle>,
                  "SAI DMA user setting error Lo"},
        CrashCase{"data transfer error", dma_error<kMcuGpdmaFlagDte>,
                  "SAI DMA data transfer error"},
        CrashCase{"start without init", [] { vesk_hal_sai_start(); }, "SAI is not initialized"},
        CrashCase{"start after a failed init",
                  [] {
                      mcu_sai_enable(McuSai1A, true);
                      on_host_thread([] { sai_model_set_stuck(McuSai1A, true); });
                      (void)vesk_hal_sai_init();
                      vesk_hal_sai_start();
                  },
                  "SAI is not initialized"},
        CrashCase{"stop without init", [] { vesk_hal_sai_stop(); }, "SAI is not initialized"},
        CrashCase{"a null buffer", [] { vesk_hal_sai_set_buffer(nullptr, kDepth); },
                  "vesk_check failed"},
        CrashCase{"a depth of 0", [] { vesk_hal_sai_set_buffer(g_samples, 0); },
                  "vesk_check failed"},
        CrashCase{"a block over 65,535 bytes", [] { vesk_hal_sai_set_buffer(g_samples, 32768); },
                  "vesk_check failed"},
        CrashCase{"start without a buffer",
                  [] {
                      ASSERT_TRUE(vesk_hal_sai_init());
                      vesk_hal_sai_start();
                  },
                  "vesk_check failed"},
        CrashCase{"a block that does not stop",
                  [] {
                      start_playing();
                      on_host_thread([] { sai_model_set_stuck(McuSai1A, true); });
                      vesk_hal_sai_stop();
                  },
                  "vesk_check failed"}));
