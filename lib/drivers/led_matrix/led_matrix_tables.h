// The front LED matrix's pure tables: the chips' command words, the pixel order of the chip
// chain, the gamma table, the dual-line stream encoding of words, configuration streams and
// frames, the row scan's table, and the brightness rules of the front display.
//
// The matrix is 72×16 RGB, driven by a chain of three constant-current driver chips (each 16
// channels × 3 colours × 24 scan lines, grey-scale PWM) and by row drivers that select one scan
// line at a time. The stream runs on two lines clocked together: D0 the chips' serial data, D1
// their latch enable. Each stream byte is four clocks, bits 7/6, 5/4, 3/2, 1/0 on D1/D0 in that
// order. A chip command is the number of clocks at the end of a 16-bit word during which the
// latch line is high.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

// The chips' configuration registers, fields from bit 0 up.
union LedDriverCfg1 {
    struct {
        uint16_t test_0_2 : 3;
        uint16_t pwm_c : 1;
        uint16_t data_mapping_en : 2;
        uint16_t opt_lvl : 2;
        uint16_t scan_line : 5;  // scan lines − 1
        uint16_t test_13 : 1;
        uint16_t open_det_en : 1;
        uint16_t reserved : 1;
    };
    uint16_t value;
};
union LedDriverCfg2 {
    struct {
        uint16_t text_ghost_opt_dis : 1;
        uint16_t igain : 8;
        uint16_t i_div4n : 1;
        uint16_t blanking : 5;
        uint16_t reserved : 1;
    };
    uint16_t value;
};
union LedDriverCfg3 {
    struct {
        uint16_t test_cfg : 2;
        uint16_t up_sel : 1;
        uint16_t test_3 : 1;
        uint16_t pwm_add : 4;
        uint16_t reg_en : 1;
        uint16_t reg_map_sel : 1;
        uint16_t test_10_11 : 2;
        uint16_t test_12_14 : 3;
        uint16_t reserved_15 : 1;
    };
    uint16_t value;
};
union LedDriverCfg4 {
    struct {
        uint16_t mapping_en : 1;
        uint16_t trim_adj : 2;
        uint16_t trim_add_en : 1;
        uint16_t dn_sel : 2;
        uint16_t dn_en : 1;
        uint16_t open_scan : 1;
        uint16_t test_8_9 : 2;
        uint16_t test_10_11 : 2;
        uint16_t test_12 : 1;
        uint16_t test_13 : 1;
        uint16_t pwm_add_en : 1;
        uint16_t reserved : 1;
    };
    uint16_t value;
};
static_assert(sizeof(LedDriverCfg1) == 2 && sizeof(LedDriverCfg2) == 2 &&
              sizeof(LedDriverCfg3) == 2 && sizeof(LedDriverCfg4) == 2);

// The front display frame: 72 columns × 16 rows, 3 bytes per pixel in the GUI's colour order,
// pixel (x, y) at byte 3 × (72 × y + x).
constexpr uint32_t kFrontDisplayWidth = 72;
constexpr uint32_t kFrontDisplayHeight = 16;
constexpr size_t kFrontDisplayFrameSize = 3 * kFrontDisplayWidth * kFrontDisplayHeight;

// The chain: 1152 pixel slots in 384 groups of three (one per chip), 9 words of 4 bytes each.
constexpr uint32_t kLedDriverPixelSlots = kFrontDisplayWidth * kFrontDisplayHeight;
constexpr uint32_t kLedDriverGroups = kLedDriverPixelSlots / 3;
constexpr size_t kLedDriverWordBytes = 4;
constexpr size_t kLedDriverBufferSize = kLedDriverPixelSlots * 3 * kLedDriverWordBytes;
static_assert(kLedDriverBufferSize == 13824);
// A configuration stream: a Preactive word, then nine values (three per chip).
constexpr size_t kLedDriverConfigStreamSize = 10 * kLedDriverWordBytes;
// The Vsync command on its own: one byte, three clocks with the latch line high.
constexpr uint8_t kLedDriverVsyncByte = 0xA8;

// Each nibble of a word spread onto the D0 bits (6, 4, 2, 0) of its byte.
extern const uint8_t interleave_lut[16];

// Stream position t (0..1151) → frame pixel 72 × y + x: group g = t / 3 carries one pixel of
// each third of the width, farthest third first; a column takes 16 groups, rows 15..8, 0..7.
void led_driver_build_index_lut(uint16_t index_lut[kLedDriverPixelSlots]);

// The gamma table for a brightness in percent (above 100 counts as 100): scale =
// 65535 × b / 100, entry i = scale × (i / 255)^(1 / 0.35) in single precision, truncated.
void led_driver_build_gamma_lut(uint16_t gamma_lut[256], uint8_t brightness);

// One 16-bit word, most significant bit first, as four stream bytes, with the latch line high
// during its last `command` clocks (at most 16).
void led_driver_encode_word(uint8_t out[kLedDriverWordBytes], uint16_t word,
                            LedDriverCommand command);

// A configuration stream for one register: a Preactive word of 0, then value 3, value 2,
// value 1 three times (once per chip), the register's write command on the last clocks.
void led_driver_encode_config_stream(uint8_t out[kLedDriverConfigStreamSize],
                                     LedDriverCommand write_command, uint16_t value1,
                                     uint16_t value2, uint16_t value3);

// A frame as the chain's stream: 384 groups, each three pixels of three words (the gamma table
// entries of the pixel's bytes 0, 1, 2), the group's last word carrying DataLatch.
void led_driver_encode_buffer(uint8_t buffer[kLedDriverBufferSize], const uint8_t* frame,
                              const uint16_t gamma_lut[256],
                              const uint16_t index_lut[kLedDriverPixelSlots]);

// The row drivers' table, one byte per scan line of a cycle: all rows off until the output is
// switched on, then the 24 lines in their order.
constexpr uint32_t kLedScanLines = 24;
constexpr uint8_t kLedScanRowsOff = 0x20;
extern const uint8_t led_scan_order[kLedScanLines];

// Brightness rules of the front display (percent; 255 is automatic).
constexpr uint8_t kFrontDisplayBrightnessAuto = 255;
constexpr uint8_t kFrontDisplayBrightnessMax = 100;
constexpr uint32_t kFrontDisplayLightLevelMax = 10;

// 25 + floor(3 × min(level, 10)² / 4), at most 100.
uint8_t front_display_auto_brightness(uint32_t light_level);
// The setting itself, or the automatic value of the light level when it is 255.
uint8_t front_display_effective_brightness(uint8_t setting, uint32_t light_level);
// A setting as it is stored and used: 0..100 and 255 as they are; anything else (a hand-edited
// file) kept within the range, as the status lights and the back display keep theirs: below 0 as
// 0, above 100 as 100.
uint8_t front_display_brightness_setting(int32_t value);

// One 16 ms step of a fade toward black (blanking) or back to the effective brightness.
struct FrontDisplayFade {
    uint8_t current;  // the fade's value after the step
    bool finished;    // the target was reached before this step: the timer stops
};
FrontDisplayFade front_display_fade_step(uint8_t current, uint8_t effective, bool blanking);
// The brightness the gamma table is built with: the fade's value while blanked or while a fade
// runs, else the effective brightness (a finished fade ends on it exactly).
uint8_t front_display_brightness_to_apply(bool blanked, bool fading, uint8_t current,
                                          uint8_t effective);
