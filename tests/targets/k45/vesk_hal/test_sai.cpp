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
// samples of a 1 kHz sine (generated for the output's real rate) that it plays next, and records
// each callback with what the board had done by then. The playback is judged on board time: the
// halves the DMA had moved when its handler read the flags tell which half a callback stands for,
// so a callback that the host delivered so late that the DMA raised the same flag again meanwhile
// (the two became one, which no firmware could help) is counted, not failed.
struct Callback {
    VeskHalSaiEvent event;
    uint64_t frames;    // frames the block had played by the callback
    uint64_t halves;    // halves of the buffer the DMA had moved when the handler read the flags
    int64_t half;       // the half it refills: the last the DMA moved of its kind (-1: none)
    uint64_t dma_done;  // samples the DMA had moved by the end of its refill
};
constexpr size_t kMaxCallbacks = 1024;
constexpr uint32_t kMaxDepth = 4096;
struct Player {
    uint32_t depth;
    int16_t buffer[kMaxDepth];
    Callback callbacks[kMaxCallbacks];
    size_t count;
    // After the run.
    bool amplifier_on_while_playing;
    bool idle_after_stop;
    size_t count_at_stop;
    size_t count_later;
    uint64_t frames_at_stop;
    uint64_t halves_at_stop;
    uint32_t channel;
    McuGpdmaNode item;  // the channel's linked-list item while playing
};
Player g_player;

int16_t sine(uint64_t n) {
    return static_cast<int16_t>(12000.0 *
                                sin(2.0 * M_PI * 1000.0 * static_cast<double>(n) / kFrameRate));
}

// The first pass: samples 0 to depth - 1.
void fill_first_pass() {
    for (size_t i = 0; i < g_player.depth; ++i) g_player.buffer[i] = sine(i);
}

// Samples the SAI's DMA channel has moved from the buffer since the start, and had moved when the
// interrupt handler last read its flags.
uint64_t dma_samples() {
    return gpdma_model_channel(g_player.channel).bytes / sizeof(int16_t);
}
uint64_t dma_samples_at_flags_read() {
    return gpdma_model_channel(g_player.channel).bytes_at_flags_read / sizeof(int16_t);
}

// The last half of the buffer the DMA has finished of the event's kind (half transfer: the even
// halves 0, 2, ... of the samples played, transfer complete: the odd ones), -1 when none yet.
int64_t last_half_of_kind(uint64_t halves, VeskHalSaiEvent event) {
    const int64_t parity = event == VeskHalSaiEventHalfTransfer ? 0 : 1;
    int64_t last = static_cast<int64_t>(halves) - 1;
    if (last >= 0 && last % 2 != parity) --last;
    return last;
}

void on_audio(VeskHalSaiEvent event, void*) {
    const uint64_t frames = sai_model_block(McuSai1A).frames;
    const uint32_t half = g_player.depth / 2;
    const uint64_t halves = dma_samples_at_flags_read() / half;
    const int64_t k = last_half_of_kind(halves, event);
    // The DMA has taken half k of the samples from this half of the buffer; half k + 2 goes here.
    if (k >= 0) {
        const uint64_t first = (static_cast<uint64_t>(k) + 2) * half;
        int16_t* to = g_player.buffer + (event == VeskHalSaiEventHalfTransfer ? 0 : half);
        for (uint32_t i = 0; i < half; ++i) to[i] = sine(first + i);
    }
    if (g_player.count < kMaxCallbacks)
        g_player.callbacks[g_player.count++] = {event, frames, halves, k, dma_samples()};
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
        g_player.channel = sai_channel();
        fill_first_pass();
        vesk_hal_sai_set_buffer(g_player.buffer, g_player.depth);
        vesk_hal_sai_set_callback(on_audio, nullptr);
        vesk_hal_sai_start();
        g_player.amplifier_on_while_playing = ns4168_model_state().on;
        g_player.item = *gpdma_model_channel(g_player.channel).next;
        vesk_delay_ms(play_ms);
        vesk_hal_sai_stop();
        g_player.count_at_stop = g_player.count;
        g_player.frames_at_stop = sai_model_block(McuSai1A).frames;
        g_player.halves_at_stop = dma_samples() / (g_player.depth / 2);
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

// The callbacks judged on board time, against the halves the DMA finished before the stop.
struct CallbackJudgement {
    size_t early = 0;     // came before the DMA had finished a half of their kind
    size_t repeated = 0;  // stood for a half that an earlier callback stood for
    size_t lost = 0;      // halves without a callback although an interrupt was served in time
    size_t merged = 0;    // halves without one because the host served the interrupt so late that
                          // the DMA had raised the same flag again: the host's doing, counted
    std::vector<int64_t> callback_of_half;  // the callback that stood for each half, -1: none
};

CallbackJudgement judge_callbacks() {
    CallbackJudgement j;
    const size_t n = g_player.count_at_stop;
    const uint64_t served = n == 0 ? 0 : g_player.callbacks[n - 1].halves;
    j.callback_of_half.assign(g_player.halves_at_stop + 1, -1);
    for (size_t i = 0; i < n; ++i) {
        const int64_t k = g_player.callbacks[i].half;
        if (k < 0) {
            ++j.early;
        } else if (j.callback_of_half[k] >= 0) {
            ++j.repeated;
        } else {
            j.callback_of_half[k] = static_cast<int64_t>(i);
        }
    }
    // A half without a callback is lost when an interrupt was served while its flag was up and
    // not yet raised again: a callback that stood for the next half (of the other kind: its
    // handler read the flags after that half, and so after this one, had finished) while the DMA
    // had not finished the half after that. Unless the handler that stood for the half of this
    // kind one buffer earlier read the flags only once the DMA had finished the half before this
    // one: then its clear of the flag, late as well, may have taken this half's with it.
    // Otherwise the host served the interrupt so late that the two halves became one.
    for (uint64_t k = 0; k < served; ++k) {
        if (j.callback_of_half[k] >= 0) continue;
        const int64_t next = j.callback_of_half[k + 1];
        const int64_t earlier = k >= 2 ? j.callback_of_half[k - 2] : -1;
        const bool earlier_in_time =
            k < 2 || (earlier >= 0 && g_player.callbacks[earlier].halves < k);
        if (next >= 0 && g_player.callbacks[next].halves <= k + 2 && earlier_in_time) {
            ++j.lost;
        } else {
            ++j.merged;
        }
    }
    return j;
}

void expect_callbacks_on_board_time(const CallbackJudgement& j) {
    EXPECT_EQ(j.early, 0u) << "a callback before the DMA had finished a half of its kind";
    EXPECT_EQ(j.repeated, 0u) << "two callbacks for one half";
    EXPECT_EQ(j.lost, 0u) << "a half without a callback although the host served in time";
    ::testing::Test::RecordProperty("callbacks_merged_by_late_host", static_cast<int>(j.merged));
}

}  // namespace

// A buffer of 1024 samples: one 2048-byte DMA block that repeats through its self-linked item,
// a callback for each 512 samples, half first; stop ends them and switches the amplifier off,
// which start had switched on with its 65 Hz filter. (Callbacks 11 ms apart: a busy host may
// serve one so late that the DMA has finished the next of its kind, and the two become one: those
// are counted on board time, never extra, early or otherwise missing.)
TEST(Sai, CallsBackEvery512SamplesOfA1024SampleBuffer) {
    play(1024, 500);
    EXPECT_EQ(g_player.item.words[0], 2048u);
    EXPECT_EQ(g_player.item.words[3],
              reinterpret_cast<uintptr_t>(gpdma_model_channel(g_player.channel).next))
        << "the item names itself";
    const Ns4168ModelState amp = ns4168_model_state();
    const std::string train =
        "trains " + std::to_string(amp.trains) + ", pulses " + std::to_string(amp.train_pulses) +
        ", first low " + std::to_string(amp.start_low_ns) + " ns, lows " +
        std::to_string(amp.min_low_ns) + "-" + std::to_string(amp.max_low_ns) + " ns, highs " +
        std::to_string(amp.min_high_ns) + "-" + std::to_string(amp.max_high_ns) + " ns";
    EXPECT_TRUE(g_player.amplifier_on_while_playing) << train;
    EXPECT_EQ(amp.filter_hz, 65u) << train;
    EXPECT_FALSE(amp.on);
    EXPECT_FALSE(gpio_model_level(kAmplifierPin));
    EXPECT_TRUE(g_player.idle_after_stop);
    EXPECT_EQ(g_player.count_later, g_player.count_at_stop) << "no callback after stop";

    EXPECT_LE(g_player.count_at_stop, g_player.halves_at_stop);
    ASSERT_GT(g_player.count_at_stop, 10u);
    EXPECT_EQ(g_player.callbacks[0].event, VeskHalSaiEventHalfTransfer);
    expect_callbacks_on_board_time(judge_callbacks());
}

// Whether the refill of the half that frame `frame` plays from came in time, judged on board
// time: the callback that stood for the same half one buffer earlier had ended its refill before
// the DMA took the half's first sample again. The first pass plays what was there before start.
// A refill that came late, or not at all because its callback became one with the next, is the
// host's doing (it ran the firmware's thread late while the board's time went on), not the
// firmware's.
bool refilled_in_time(const CallbackJudgement& j, uint64_t frame) {
    const uint64_t half = g_player.depth / 2, k = frame / half;
    if (k < 2) return true;
    const int64_t callback = k - 2 < j.callback_of_half.size() ? j.callback_of_half[k - 2] : -1;
    if (callback < 0) return false;
    return g_player.callbacks[callback].dma_done <= k * half;
}

// Two seconds of a 1 kHz sine through a 4096-sample buffer (halves of 46 ms): the callbacks
// alternate half, complete, ... one per 2048 samples played (on board time: those the host
// served so late that they became one with the next are counted); the WAV holds every sample as
// generated (every one whose refill came in time on board time), every 100 ms of it as loud as
// the rest, and sox measures 1000 Hz (on the longest stretch refilled in time: all of it on a
// host that keeps up).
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
    EXPECT_LE(n, g_player.halves_at_stop);
    EXPECT_EQ(g_player.callbacks[0].event, VeskHalSaiEventHalfTransfer);
    const CallbackJudgement j = judge_callbacks();
    expect_callbacks_on_board_time(j);

    const SaiModelBlock b = sai_model_block(McuSai1A);
    EXPECT_EQ(b.underruns, 0u);
    EXPECT_EQ(b.audible_frames, b.frames);
    const vesk_test::Wav w = vesk_test::read_wav(path);
    ASSERT_TRUE(w.valid);
    ASSERT_EQ(w.samples.size(), b.frames);
    size_t wrong = 0, late = 0;
    for (size_t i = 0; i < w.samples.size(); ++i) {
        if (!refilled_in_time(j, i)) {
            ++late;
            continue;
        }
        wrong += w.samples[i] != sine(i);
    }
    EXPECT_EQ(wrong, 0u) << "no sample lost or repeated on the way";
    ::testing::Test::RecordProperty("samples_refilled_late", static_cast<int>(late));
    // The longest stretch of samples refilled in time, for the frequency (a late refill replays
    // a half of an earlier pass, whose phase jumps).
    size_t run_from = 0, run_length = 0;
    for (size_t i = 0, from = 0; i <= w.samples.size(); ++i) {
        if (i < w.samples.size() && refilled_in_time(j, i)) continue;
        if (i - from > run_length) run_from = from, run_length = i - from;
        from = i + 1;
    }
    ASSERT_GE(run_length, g_player.depth) << "the first pass at least";
    const size_t window = w.rate / 10;
    const double whole = rms(w.samples, 0, w.samples.size() / window * window);
    for (size_t from = 0; from + window <= w.samples.size(); from += window)
        EXPECT_NEAR(rms(w.samples, from, window), whole, whole * 0.02) << "at sample " << from;

    const vesk_test::CommandResult stat = vesk_test::run_command(
        "sox " + vesk_test::shell_quote(path) + " -n trim " + std::to_string(run_from) + "s " +
        std::to_string(run_length) + "s stat");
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
