// The SAI model on its own, driven through its port and the DMA model as the firmware would: the
// frame rate from the kernel clock and the divider, a looping DMA buffer played frame by frame at
// that rate into the WAV file (read back by soxi), the FIFO's pacing of the DMA, underruns, the
// amplifier's gate, the enable bit's acknowledgement and a wrong clock configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gpdma_model.h>
#include <mcu/gpdma.h>
#include <mcu/rcc.h>
#include <mcu/sai.h>
#include <rcc_model.h>
#include <sai_model.h>
#include <sim_time.h>

#include "board_test_support.h"
#include "host_test_support.h"
#include "wav_test_support.h"

namespace {

constexpr uint32_t kChannel = 5;
constexpr uint32_t kRateMilliHz = 44642857;  // 160 MHz / (14 × 256)
constexpr uint64_t kFrameNs = 22400;
constexpr uint64_t kMs = 1000000;

// PLL1 at 160 MHz from the 16 MHz crystal, its P output as SAI1's kernel clock.
void clock_sai_at_160mhz() {
    mcu_rcc_write(McuRccRegisterCr, mcu_rcc_read(McuRccRegisterCr) | kRccCrHseon);
    mcu_rcc_write(McuRccRegisterPll1Cfgr, kRccPll1cfgrSrcHse | kRccPll1cfgrPen);
    mcu_rcc_write(McuRccRegisterPll1Divr, (10u - 1) << kRccPll1divrNShift);
    mcu_rcc_write(McuRccRegisterCr, mcu_rcc_read(McuRccRegisterCr) | kRccCrPll1on);
    mcu_rcc_write(McuRccRegisterCcipr2, kRccCcipr2Sai1selPll1P);
}

// Block A as the audio output uses it: mono 16-bit master transmitter, frames of two 16-bit
// slots in 32 bit clocks, the divider 14.
void configure_block(uint16_t frame_length = 32) {
    const McuSaiConfiguration c = {McuSaiModeMasterTransmitter,
                                   McuSaiProtocolFree,
                                   McuSaiDataSize16,
                                   false,
                                   true,
                                   McuSaiSyncAsynchronous,
                                   true,
                                   false,
                                   false,
                                   14,
                                   false};
    mcu_sai_configure(McuSai1A, &c);
    const McuSaiFrame f = {frame_length, 16, true, false, true};
    mcu_sai_set_frame(McuSai1A, &f);
    const McuSaiSlots s = {0, McuSaiSlotSize16, 2, 0x3};
    mcu_sai_set_slots(McuSai1A, &s);
}

// The DMA channel looping over `samples` into block A's data register.
McuGpdmaNode g_item;
void loop_dma(const std::vector<int16_t>& samples) {
    volatile uint32_t* dr = mcu_sai_data_register(McuSai1A);
    const auto bytes = static_cast<uint32_t>(samples.size() * 2);
    const McuGpdmaTransfer t = {2, true, 1, 2, false, 0};
    mcu_gpdma_channel_reset(kChannel);
    mcu_gpdma_set_transfer(kChannel, &t);
    mcu_gpdma_set_request(kChannel, kMcuGpdmaRequestSai1A, McuGpdmaRequestDestinationPeripheral);
    mcu_gpdma_set_block_length(kChannel, bytes);
    mcu_gpdma_set_source(kChannel, samples.data());
    mcu_gpdma_set_destination(kChannel, dr);
    mcu_gpdma_node_set(&g_item, bytes, samples.data(), dr, &g_item);
    mcu_gpdma_set_linked_list(kChannel, &g_item);
    mcu_gpdma_channel_enable(kChannel);
}

std::vector<int16_t> ramp() {
    std::vector<int16_t> r(256);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<int16_t>(100 + 100 * i);
    return r;
}

// The model plays in real time: waits (polling, at most 10 s) until `done` holds.
template <typename F>
bool wait_until(F done) {
    const uint64_t give_up = sim_time_ns() + 10000 * kMs;
    while (!done()) {
        if (sim_time_ns() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

uint64_t frames() {
    return sai_model_block(McuSai1A).frames;
}

// Disables the block and waits for its run to end.
void stop_block() {
    mcu_sai_enable(McuSai1A, false);
    ASSERT_TRUE(wait_until([] { return !mcu_sai_is_enabled(McuSai1A); }));
    ASSERT_TRUE(wait_until([] { return !sai_model_block(McuSai1A).enabled; }));
}

class SaiModel : public ::testing::Test {
  protected:
    void SetUp() override {
        board_test::boot_reset_context(false);
        clock_sai_at_160mhz();
        ASSERT_EQ(rcc_model_sai1_kernel_hz(), 160000000u);
        std::string error;
        ASSERT_TRUE(sai_model_open_wav(wav_path(), &error)) << error;
    }
    void TearDown() override {
        sai_model_set_output_gate(nullptr, nullptr);
        mcu_host_power_on();
        sai_model_close_wav();
        board_test::end_reset_context();
    }
    std::string wav_path() const { return dir_.file("audio.wav"); }
    vesk_test::Wav wav() {
        sai_model_close_wav();
        return vesk_test::read_wav(wav_path());
    }

    vesk_test::HostTempDir dir_{"vesk_sai_model"};
};

}  // namespace

// A looping buffer plays sample after sample at 44,642.86 frames per second, never ahead of the
// frames' times; the DMA is never more than the FIFO ahead of what has played; the WAV holds every
// frame, and soxi reads its header as such.
TEST_F(SaiModel, PlaysTheLoopingBufferAtTheFrameRate) {
    const std::vector<int16_t> samples = ramp();
    configure_block();
    loop_dma(samples);
    mcu_sai_set_dma(McuSai1A, true);
    ASSERT_TRUE(wait_until([] { return sai_model_block(McuSai1A).fifo_level == kMcuSaiFifoDepth; }))
        << "the DMA fills the FIFO before the block plays";
    const uint64_t t0 = sim_time_ns();
    mcu_sai_enable(McuSai1A, true);
    EXPECT_TRUE(mcu_sai_is_enabled(McuSai1A));
    EXPECT_EQ(sai_model_block(McuSai1A).frame_rate_mhz, kRateMilliHz);
    ASSERT_TRUE(wait_until([] { return frames() >= 8192; }));
    const uint64_t moved = gpdma_model_channel(kChannel).bytes / 2;
    const uint64_t played = frames();
    const uint64_t t1 = sim_time_ns();
    EXPECT_LE(moved, played + kMcuSaiFifoDepth);
    EXPECT_LE(played, (t1 - t0) / kFrameNs + 1) << "frames never play before their time";
    stop_block();
    const SaiModelBlock b = sai_model_block(McuSai1A);
    EXPECT_EQ(b.underruns, 0u);
    EXPECT_EQ(b.audible_frames, b.frames);

    const vesk_test::Wav w = wav();
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.rate, 44643u);
    EXPECT_EQ(w.channels, 1u);
    EXPECT_EQ(w.bits, 16u);
    ASSERT_EQ(w.samples.size(), b.frames);
    size_t wrong = 0;
    for (size_t i = 0; i < w.samples.size(); ++i) wrong += w.samples[i] != samples[i % 256];
    EXPECT_EQ(wrong, 0u);

    const std::string q = vesk_test::shell_quote(wav_path());
    EXPECT_EQ(vesk_test::run_command("soxi -r " + q).output, "44643\n");
    EXPECT_EQ(vesk_test::run_command("soxi -c " + q).output, "1\n");
    EXPECT_EQ(vesk_test::run_command("soxi -b " + q).output, "16\n");
    EXPECT_EQ(vesk_test::run_command("soxi -s " + q).output, std::to_string(b.frames) + "\n");
}

// Without data the block plays silence: every frame an underrun, OVRUDR set until cleared, and
// the FIFO asking for data.
TEST_F(SaiModel, UnderrunsWithoutData) {
    configure_block();
    mcu_sai_set_dma(McuSai1A, true);
    mcu_sai_enable(McuSai1A, true);
    ASSERT_TRUE(wait_until([] { return frames() >= 1000; }));
    stop_block();
    const SaiModelBlock b = sai_model_block(McuSai1A);
    EXPECT_EQ(b.underruns, b.frames);
    EXPECT_EQ(mcu_sai_get_flags(McuSai1A), kMcuSaiFlagOverrunUnderrun | kMcuSaiFlagFifoRequest);
    mcu_sai_clear_flags(McuSai1A, kMcuSaiFlagOverrunUnderrun);
    EXPECT_EQ(mcu_sai_get_flags(McuSai1A), kMcuSaiFlagFifoRequest);
    const vesk_test::Wav w = wav();
    ASSERT_EQ(w.samples.size(), b.frames);
    EXPECT_EQ(std::count(w.samples.begin(), w.samples.end(), 0), static_cast<long>(b.frames));
}

// The amplifier's gate: frames before it passes sound are silent in the WAV, those after are the
// samples, switching at the frame of the gate's time.
std::atomic<uint64_t> g_audible_from{0};
bool gate(uint64_t t_ns, void*) {
    return t_ns >= g_audible_from.load();
}

TEST_F(SaiModel, AmplifierGateSilencesFrames) {
    const std::vector<int16_t> samples = ramp();
    sai_model_set_output_gate(gate, nullptr);
    configure_block();
    loop_dma(samples);
    mcu_sai_set_dma(McuSai1A, true);
    ASSERT_TRUE(
        wait_until([] { return sai_model_block(McuSai1A).fifo_level == kMcuSaiFifoDepth; }));
    const uint64_t before = sim_time_ns();
    g_audible_from = before + 50 * kMs;
    mcu_sai_enable(McuSai1A, true);
    const uint64_t after = sim_time_ns();
    ASSERT_TRUE(wait_until([] { return frames() >= 6000; }));
    stop_block();
    const SaiModelBlock b = sai_model_block(McuSai1A);
    const vesk_test::Wav w = wav();
    ASSERT_EQ(w.samples.size(), b.frames);
    EXPECT_EQ(b.underruns, 0u);
    size_t first = 0;
    while (first < w.samples.size() && w.samples[first] == 0) ++first;
    EXPECT_EQ(b.audible_frames, b.frames - first);
    // Frame n plays at the enable + n frames, the enable between `before` and `after`.
    EXPECT_GE(after + first * kFrameNs + 1, g_audible_from.load());
    EXPECT_LT(before + (first - 1) * kFrameNs, g_audible_from.load());
    size_t wrong = 0;
    for (size_t i = first; i < w.samples.size(); ++i) wrong += w.samples[i] != samples[i % 256];
    EXPECT_EQ(wrong, 0u);
}

// Enabling takes effect at once, disabling at the end of a frame; a stuck block acknowledges
// neither and keeps its state: well after the frame a disable would have ended, its bit still
// reads as enabled and it goes on playing. (Its played frames are counted by the model's steps on
// the board event queue, which a busy host may run late: the test waits for them, within the
// wait's bound, rather than for a fixed time.)
TEST_F(SaiModel, EnableAcknowledgementAndAStuckBlock) {
    configure_block();
    mcu_sai_enable(McuSai1A, true);
    EXPECT_TRUE(mcu_sai_is_enabled(McuSai1A));
    stop_block();
    const uint64_t played = frames();
    EXPECT_GT(played, 0u);

    sai_model_set_stuck(McuSai1A, true);
    mcu_sai_enable(McuSai1A, true);
    EXPECT_FALSE(mcu_sai_is_enabled(McuSai1A));
    sai_model_set_stuck(McuSai1A, false);
    mcu_sai_enable(McuSai1A, true);
    ASSERT_TRUE(mcu_sai_is_enabled(McuSai1A));
    sai_model_set_stuck(McuSai1A, true);
    mcu_sai_enable(McuSai1A, false);
    const uint64_t until = sim_time_ns() + 2 * kMs;
    ASSERT_TRUE(wait_until([until] { return sim_time_ns() > until; }));
    EXPECT_TRUE(mcu_sai_is_enabled(McuSai1A));
    EXPECT_TRUE(wait_until([played] { return frames() > played + 2 * kSaiModelFramesPerStep; }))
        << "still playing";
    EXPECT_TRUE(mcu_sai_is_enabled(McuSai1A));
    EXPECT_TRUE(sai_model_block(McuSai1A).enabled);
    sai_model_set_stuck(McuSai1A, false);
    stop_block();
}

// Enabled again after a disable took effect but before the model played the run's last frames:
// those frames are played first, then the new run; the WAV holds every frame of both.
TEST_F(SaiModel, EnabledAgainRightAfterADisable) {
    const std::vector<int16_t> samples = ramp();
    configure_block();
    loop_dma(samples);
    mcu_sai_set_dma(McuSai1A, true);
    mcu_sai_enable(McuSai1A, true);
    ASSERT_TRUE(wait_until([] { return frames() >= 100; }));
    mcu_sai_enable(McuSai1A, false);
    const uint64_t ended = sim_time_ns() + 2 * kFrameNs;
    ASSERT_TRUE(wait_until([ended] { return sim_time_ns() > ended; }));
    mcu_sai_enable(McuSai1A, true);
    EXPECT_TRUE(mcu_sai_is_enabled(McuSai1A));
    const uint64_t first_run = frames();
    ASSERT_TRUE(wait_until([first_run] { return frames() >= first_run + 1000; }));
    stop_block();
    const vesk_test::Wav w = wav();
    EXPECT_EQ(w.samples.size(), sai_model_block(McuSai1A).frames);
}

// Through the master clock's divider a frame must be a power of two of bit clocks: a frame of 30
// sets WCKCFG and the block does not start.
TEST_F(SaiModel, WrongClockConfigurationDoesNotStart) {
    configure_block(30);
    mcu_sai_enable(McuSai1A, true);
    EXPECT_FALSE(mcu_sai_is_enabled(McuSai1A));
    EXPECT_TRUE(mcu_sai_get_flags(McuSai1A) & kMcuSaiFlagWrongClock);
}
