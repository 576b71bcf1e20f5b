// The front LED matrix's pure tables on the device's instruction set and its single-precision
// maths: pixel order, gamma ends, the automatic brightness, fades, one word and the Cfg2 stream.
#include <led_driver_sequencer.h>
#include <led_matrix_tables.h>

#include "logic_test.h"

LOGIC_CASE(LedMatrixTables, IndexLutPositions) {
    static uint16_t lut[kLedDriverPixelSlots];
    led_driver_build_index_lut(lut);
    const struct {
        uint32_t t, x, y;
    } cases[] = {{0, 48, 15}, {1, 24, 15},  {2, 0, 15},   {3, 48, 14},
                 {24, 48, 0}, {48, 49, 15}, {1151, 23, 7}};
    for (const auto& c : cases) {
        LOGIC_EXPECT_EQ(lut[c.t], kFrontDisplayWidth * c.y + c.x);
    }
}

LOGIC_CASE(LedMatrixTables, GammaEnds) {
    static uint16_t lut[256];
    led_driver_build_gamma_lut(lut, 100);
    LOGIC_EXPECT_EQ(lut[0], 0u);
    LOGIC_EXPECT_EQ(lut[255], 65535u);
    LOGIC_EXPECT(lut[128] > 9100 && lut[128] < 9190);
    led_driver_build_gamma_lut(lut, 25);
    LOGIC_EXPECT_EQ(lut[255], 16383u);
}

LOGIC_CASE(LedMatrixTables, AutomaticBrightness) {
    const uint8_t automatic[] = {25, 25, 28, 31, 37, 43, 52, 61, 73, 85, 100};
    for (uint32_t level = 0; level <= 10; level++) {
        LOGIC_EXPECT_EQ(front_display_auto_brightness(level), automatic[level]);
    }
    LOGIC_EXPECT_EQ(front_display_effective_brightness(40, 10), 40u);
    LOGIC_EXPECT_EQ(front_display_brightness_setting(200), 100u);
    LOGIC_EXPECT_EQ(front_display_brightness_setting(-5), 0u);
}

LOGIC_CASE(LedMatrixTables, FadesFrom100And25) {
    const uint8_t froms[] = {100, 25};
    const uint8_t steps[] = {8, 2};
    for (uint32_t i = 0; i < 2; i++) {
        uint8_t current = froms[i];
        uint32_t ticks = 0;
        for (;;) {
            const FrontDisplayFade f = front_display_fade_step(current, froms[i], true);
            if (f.finished) break;
            LOGIC_EXPECT(current - f.current == steps[i] || f.current == 0);
            current = f.current;
            ticks++;
        }
        LOGIC_EXPECT_EQ(ticks, 13u);
    }
}

LOGIC_CASE(LedMatrixTables, WordAndCfg2Stream) {
    uint8_t word[4];
    led_driver_encode_word(word, 0xA5C3, LedDriverCmdDataLatch);
    LOGIC_EXPECT_EQ(word[0], 0x44u);
    LOGIC_EXPECT_EQ(word[1], 0x11u);
    LOGIC_EXPECT_EQ(word[2], 0x50u);
    LOGIC_EXPECT_EQ(word[3], 0x07u);
    uint8_t stream[kLedDriverConfigStreamSize];
    led_driver_encode_config_stream(stream, LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF);
    const uint8_t head[8] = {0x0A, 0xAA, 0xAA, 0xAA, 0x11, 0x55, 0x55, 0x55};
    const uint8_t tail[4] = {0x15, 0x55, 0x5F, 0xFF};
    for (uint32_t i = 0; i < 8; i++) LOGIC_EXPECT_EQ(stream[i], head[i]);
    for (uint32_t i = 0; i < 4; i++) LOGIC_EXPECT_EQ(stream[36 + i], tail[i]);
    LOGIC_EXPECT_EQ(stream[8], 0x15u);
    LOGIC_EXPECT_EQ(stream[9], 0x05u);
}

// The warm-up on the device: ten Vsync frames, the tenth completion ends it, the eleventh
// switches the rows on and is the first reported frame; no arm while one is in flight.
LOGIC_CASE(LedMatrixTables, SequencerWarmUp) {
    LedDriverSequencer s;
    led_sequencer_reset(&s);
    uint32_t vsyncs = 0;
    for (uint32_t frame = 1; frame <= 12; frame++) {
        LOGIC_EXPECT(led_sequencer_arm(&s));
        LOGIC_EXPECT(!led_sequencer_arm(&s));
        LOGIC_EXPECT(led_sequencer_cycle_end(&s));
        const LedSequencerCompare c = led_sequencer_compare(&s);
        LOGIC_EXPECT(c.enable_dma);
        vsyncs += c.send_vsync ? 1 : 0;
        const LedSequencerDone d = led_sequencer_frame_done(&s);
        LOGIC_EXPECT_EQ(d.send_warm_up, frame < 10);
        LOGIC_EXPECT_EQ(d.warm_up_finished, frame == 10);
        LOGIC_EXPECT_EQ(d.rows_on, frame == 11);
        LOGIC_EXPECT_EQ(d.frame_done, frame >= 11);
    }
    LOGIC_EXPECT_EQ(vsyncs, 10u);
}

// A warm-up given up with its third frame on its way: the frame's completion is ignored, and the
// next frame carries the Vsync still due, switches the rows on and is reported.
LOGIC_CASE(LedMatrixTables, SequencerGivenUpWarmUp) {
    LedDriverSequencer s;
    led_sequencer_reset(&s);
    for (uint32_t frame = 1; frame <= 3; frame++) {
        LOGIC_EXPECT(led_sequencer_arm(&s));
        LOGIC_EXPECT(led_sequencer_cycle_end(&s));
        LOGIC_EXPECT(led_sequencer_compare(&s).enable_dma);
        if (frame < 3) LOGIC_EXPECT(led_sequencer_frame_done(&s).send_warm_up);
    }
    led_sequencer_give_up_warm_up(&s);
    LOGIC_EXPECT(led_sequencer_warm_up_finished(&s));
    LOGIC_EXPECT(!led_sequencer_frame_done(&s).frame_done);
    LOGIC_EXPECT(led_sequencer_arm(&s));
    LOGIC_EXPECT(led_sequencer_cycle_end(&s));
    const LedSequencerCompare c = led_sequencer_compare(&s);
    LOGIC_EXPECT(c.enable_dma && c.send_vsync);
    const LedSequencerDone d = led_sequencer_frame_done(&s);
    LOGIC_EXPECT(d.frame_done && d.rows_on);
}
