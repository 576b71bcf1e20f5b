// The LED matrix driver's sequencing against the chain model, on a board played at event level:
// the scan timer's cycles computed from its settings (prescaler 16, 180 counts a line, the
// compare at 170, 24 lines), the stream's transfer time from its clock (a 160 MHz kernel clock
// over prescaler 7 + 1, four clocks a byte), the 595 row drivers taking the row table one byte a
// line with one line's latency. Checks: the exact configuration, ten Vsyncs, rows off until the
// eleventh completion and then lines 0..23 in order, 384 latches a frame, every frame DMA
// enabled within the first line of a scan cycle, no arm while a frame is in flight.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <led_chain_model.h>
#include <led_driver_sequencer.h>
#include <led_matrix_tables.h>

namespace {

constexpr uint64_t kKernelHz = 160000000;
// Scan timer: (prescaler + 1) × counts per line / kernel clock.
constexpr uint64_t kLineNs = 1000000000ull * 17 * 180 / kKernelHz;  // 19,125 ns
constexpr uint64_t kCycleNs = kLineNs * kLedScanLines;              // 459 µs
constexpr uint64_t kCompareNs = kLineNs * 170 / 180;
// Stream: kernel / (prescaler + 1) = 20 MHz, four clocks a byte.
constexpr uint64_t kByteNs = 4 * 1000000000ull * 8 / kKernelHz;  // 200 ns
constexpr uint64_t kWarmUpGapNs = 5000000;

// The 595 row drivers: bit 5 turns every row off; bits 0, 1, 6 select lines 0-7, 8-15 or 16-23;
// bits 2-4 are the line within the group, wired in reverse (bit 4 is the line's bit 0).
int32_t row_driver_line(uint8_t shifted) {
    if (shifted & 0x20) return -1;
    int32_t group = -1;
    if (shifted & 0x01) group = 0;
    if (shifted & 0x02) group = 1;
    if (shifted & 0x40) group = 2;
    const uint32_t code = (shifted >> 2) & 7u;
    const uint32_t line = ((code & 1u) << 2) | (code & 2u) | ((code & 4u) >> 2);
    return group < 0 ? -1 : group * 8 + static_cast<int32_t>(line);
}

struct Board {
    LedDriverSequencer seq{};
    LedChainModel chain{};
    std::array<uint16_t, kLedDriverPixelSlots> index{};
    std::array<uint16_t, 256> gamma{};
    std::array<uint8_t, kLedDriverBufferSize> buffer{};
    uint64_t now = 0;
    uint32_t completions = 0;
    uint32_t dma_enables = 0;
    uint32_t enables_outside_first_line = 0;
    uint32_t frames_done = 0;
    bool warm_up_finished = false;
    // The row table the circular DMA sends, as the row drivers see it.
    std::array<uint8_t, kLedScanLines> row_table{};
    std::vector<int32_t> lines_before_rows_on;

    Board() {
        led_chain_model_power(&chain, true);
        led_driver_build_index_lut(index.data());
        led_driver_build_gamma_lut(gamma.data(), 100);
        row_table.fill(kLedScanRowsOff);
        led_sequencer_reset(&seq);
    }
    void write_config() {
        const struct {
            LedDriverCommand c;
            uint16_t v1, v2, v3;
        } regs[] = {{LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730},
                    {LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF},
                    {LedDriverCmdWriteCfg3, 0x41F7, 0x41F7, 0x41F7},
                    {LedDriverCmdWriteCfg4, 0x4001, 0x4001, 0x4001},
                    {LedDriverCmdEnOp, 0, 0, 0}};
        for (const auto& r : regs) {
            std::array<uint8_t, kLedDriverConfigStreamSize> s{};
            led_driver_encode_config_stream(s.data(), r.c, r.v1, r.v2, r.v3);
            led_chain_model_stream(&chain, s.data(), s.size());
            now += s.size() * kByteNs;
        }
    }
    // One frame from arm to completion, as the interrupts carry it. Returns what completion said.
    LedSequencerDone send(const std::vector<uint8_t>& frame) {
        led_driver_encode_buffer(buffer.data(), frame.data(), gamma.data(), index.data());
        EXPECT_TRUE(led_sequencer_arm(&seq));
        EXPECT_FALSE(led_sequencer_arm(&seq)) << "a second arm while in flight";
        // The row DMA's completion at the end of the present cycle.
        now = (now / kCycleNs + 1) * kCycleNs;
        observe_rows();
        EXPECT_TRUE(led_sequencer_cycle_end(&seq));
        EXPECT_FALSE(led_sequencer_cycle_end(&seq));
        // The compare in the first line of the new cycle.
        now += kCompareNs;
        const LedSequencerCompare cmp = led_sequencer_compare(&seq);
        EXPECT_TRUE(cmp.enable_dma);
        if (cmp.send_vsync) {
            const uint8_t vsync = kLedDriverVsyncByte;
            led_chain_model_stream(&chain, &vsync, 1);
        }
        dma_enables++;
        if (now % kCycleNs >= kLineNs) enables_outside_first_line++;
        EXPECT_FALSE(led_sequencer_compare(&seq).enable_dma);
        EXPECT_FALSE(led_sequencer_arm(&seq));
        now += kLedDriverBufferSize * kByteNs;
        led_chain_model_stream(&chain, buffer.data(), buffer.size());
        completions++;
        const LedSequencerDone done = led_sequencer_frame_done(&seq);
        if (done.rows_on) {
            for (uint32_t i = 0; i < kLedScanLines; i++) row_table[i] = led_scan_order[i];
        }
        if (done.warm_up_finished) warm_up_finished = true;
        if (done.frame_done) frames_done++;
        return done;
    }
    // The row drivers over the cycle that just ended: slot s shows the byte of slot s − 1.
    void observe_rows() {
        if (seq.rows_on) return;
        for (uint32_t s = 0; s < kLedScanLines; s++) {
            lines_before_rows_on.push_back(
                row_driver_line(row_table[(s + kLedScanLines - 1) % kLedScanLines]));
        }
    }
    // The driver's start: configuration, then black frames 5 ms apart until the warm-up ends.
    void start() {
        write_config();
        const std::vector<uint8_t> black(kFrontDisplayFrameSize, 0);
        for (int i = 0; i < 20 && !warm_up_finished; i++) {
            const LedSequencerDone d = send(black);
            EXPECT_FALSE(d.frame_done);
            if (d.send_warm_up) now += kWarmUpGapNs;
        }
    }
};

TEST(LedDriverSequencer, StartUpOnTheChain) {
    Board b;
    b.start();
    ASSERT_TRUE(b.warm_up_finished);
    EXPECT_EQ(b.completions, kLedDriverWarmUpFrames);
    EXPECT_EQ(b.chain.vsyncs, 10u);
    EXPECT_EQ(b.chain.config_writes, 4u);
    EXPECT_TRUE(b.chain.outputs_enabled);
    EXPECT_EQ(b.chain.unexpected_commands, 0u);
    EXPECT_FALSE(b.seq.rows_on);
    for (int32_t line : b.lines_before_rows_on) ASSERT_EQ(line, -1);

    // The first real frame: no Vsync, the eleventh completion turns the rows on and is reported.
    std::vector<uint8_t> frame(kFrontDisplayFrameSize, 0x80);
    const LedSequencerDone d = b.send(frame);
    EXPECT_TRUE(d.rows_on);
    EXPECT_TRUE(d.frame_done);
    EXPECT_EQ(b.chain.vsyncs, 10u);
    // The rows: slot s of a cycle lights physical line s.
    for (uint32_t s = 0; s < kLedScanLines; s++) {
        EXPECT_EQ(row_driver_line(b.row_table[(s + kLedScanLines - 1) % kLedScanLines]),
                  static_cast<int32_t>(s));
    }
    // Later frames: reported each time, still no Vsync, 384 latches each, aligned.
    for (int i = 0; i < 5; i++) {
        const LedSequencerDone later = b.send(frame);
        EXPECT_TRUE(later.frame_done);
        EXPECT_FALSE(later.rows_on);
    }
    EXPECT_EQ(b.frames_done, 6u);
    EXPECT_EQ(b.chain.vsyncs, 10u);
    EXPECT_EQ(b.chain.data_latches, kLedDriverGroups * b.completions);
    EXPECT_EQ(b.chain.misaligned_streams, 0u);
    EXPECT_EQ(b.enables_outside_first_line, 0u);
    EXPECT_EQ(b.dma_enables, b.completions);
    EXPECT_EQ(b.chain.chips[2].memory[5][5][1], b.gamma[0x80]);
}

// Interrupts out of order change nothing: a cycle end or compare with nothing armed, a
// completion with nothing in flight or before its DMA was enabled.
TEST(LedDriverSequencer, StrayInterruptsAreIgnored) {
    LedDriverSequencer s{};
    led_sequencer_reset(&s);
    EXPECT_FALSE(led_sequencer_cycle_end(&s));
    EXPECT_FALSE(led_sequencer_compare(&s).enable_dma);
    const LedSequencerDone none = led_sequencer_frame_done(&s);
    EXPECT_FALSE(none.send_warm_up || none.frame_done || none.rows_on || none.warm_up_finished);
    ASSERT_TRUE(led_sequencer_arm(&s));
    const LedSequencerDone early = led_sequencer_frame_done(&s);
    EXPECT_FALSE(early.send_warm_up || early.frame_done);
    EXPECT_EQ(s.refresh_count, 0u);
    EXPECT_FALSE(led_sequencer_warm_up_finished(&s));
}

// A warm-up given up with a black frame in flight, waiting for its cycle or on its way: the
// dropped frame's interrupts change nothing, and the next frame goes out with the Vsync still due,
// switches the rows on and is reported.
TEST(LedDriverSequencer, GivenUpWarmUpLetsTheNextFrameThrough) {
    for (const bool transfer_started : {false, true}) {
        SCOPED_TRACE(transfer_started ? "on its way" : "waiting for its cycle");
        Board b;
        b.write_config();
        const std::vector<uint8_t> black(kFrontDisplayFrameSize, 0);
        b.send(black);
        b.send(black);
        ASSERT_TRUE(led_sequencer_arm(&b.seq));
        ASSERT_TRUE(led_sequencer_cycle_end(&b.seq));
        if (transfer_started) {
            ASSERT_TRUE(led_sequencer_compare(&b.seq).enable_dma);
        }
        led_sequencer_give_up_warm_up(&b.seq);
        EXPECT_TRUE(led_sequencer_warm_up_finished(&b.seq));
        EXPECT_FALSE(led_sequencer_cycle_end(&b.seq));
        EXPECT_FALSE(led_sequencer_compare(&b.seq).enable_dma);
        const LedSequencerDone stale = led_sequencer_frame_done(&b.seq);
        EXPECT_FALSE(stale.frame_done || stale.rows_on || stale.send_warm_up);
        const LedSequencerDone done = b.send(std::vector<uint8_t>(kFrontDisplayFrameSize, 0x40));
        EXPECT_TRUE(done.frame_done);
        EXPECT_TRUE(done.rows_on);
        EXPECT_EQ(b.chain.vsyncs, 3u);
    }
}

// A restart (the supply cycled) begins the warm-up again: ten more Vsyncs, rows off again.
TEST(LedDriverSequencer, RestartRepeatsTheWarmUp) {
    Board b;
    b.start();
    b.send(std::vector<uint8_t>(kFrontDisplayFrameSize, 0x40));
    led_chain_model_power(&b.chain, false);
    led_chain_model_power(&b.chain, true);
    led_sequencer_reset(&b.seq);
    b.row_table.fill(kLedScanRowsOff);
    b.warm_up_finished = false;
    b.start();
    EXPECT_TRUE(b.warm_up_finished);
    EXPECT_EQ(b.chain.vsyncs, 10u);
    EXPECT_EQ(b.chain.config_writes, 4u);
    EXPECT_FALSE(b.seq.rows_on);
}

}  // namespace
