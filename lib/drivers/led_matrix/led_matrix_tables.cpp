/*
 * Pure table and stream builders for the chip chain, plus the front display's brightness
 * arithmetic, all writing into buffers the caller owns. The index table is built once and the
 * gamma table again for each brightness; encode_buffer then takes each stream position in turn,
 * finds its pixel through the index table and emits that pixel's three gamma words through
 * encode_word. encode_config_stream uses the same word encoding. The brightness helpers turn a
 * setting and a light level into a percent, then step fades toward it.
 */
#include "led_matrix_tables.h"

#include <math.h>
#include <string.h>

#include <vesk/core/check.h>

const uint8_t interleave_lut[16] = {
    0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55,
};

const uint8_t led_scan_order[kLedScanLines] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};

void led_driver_build_index_lut(uint16_t index_lut[kLedDriverPixelSlots]) {
    vesk_check(index_lut != nullptr);
    for (uint32_t t = 0; t < kLedDriverPixelSlots; t++) {
        const uint32_t g = t / 3;
        // t / 48 (that is, g / 16) is the column within a third, and t % 3 picks the third,
        // farthest first. For example, t = 0 gives x 48, y 15, index 1128, and t = 2 gives x 0.
        const uint32_t x = t / 48 + 24 * (2 - t % 3);
        const uint32_t y = (g & 8u) != 0 ? (g % 16) - 8 : 15 - (g % 16);
        index_lut[t] = static_cast<uint16_t>(kFrontDisplayWidth * y + x);
    }
}

void led_driver_build_gamma_lut(uint16_t gamma_lut[256], uint8_t brightness) {
    vesk_check(gamma_lut != nullptr);
    const uint32_t b =
        brightness > kFrontDisplayBrightnessMax ? kFrontDisplayBrightnessMax : brightness;
    // Brightness 100 gives 65535 and 50 gives 32767; level is at most 1, so every entry fits 16
    // bits. Entry 0 is 0 at every brightness.
    const uint32_t scale = b * 65535u / 100u;
    for (uint32_t i = 0; i < 256; i++) {
        const float level = powf(static_cast<float>(i) / 255.0f, 1.0f / 0.35f);
        gamma_lut[i] =
            static_cast<uint16_t>(static_cast<uint32_t>(static_cast<float>(scale) * level));
    }
}

void led_driver_encode_word(uint8_t out[kLedDriverWordBytes], uint16_t word,
                            LedDriverCommand command) {
    vesk_check(out != nullptr && command <= 16);
    // The latch line's clocks of the word: the last `command` of its 16, as D1 bits 7, 5, 3, 1.
    const uint32_t latch = command == 0 ? 0u : ((1u << command) - 1u);
    for (uint32_t i = 0; i < kLedDriverWordBytes; i++) {
        const uint32_t shift = 12 - 4 * i;
        const uint8_t data = interleave_lut[(word >> shift) & 0xFu];
        // Data nibbles land on the even bits and latch nibbles, shifted by one, on the odd bits.
        // For example, word 0 with DataLatch sets only byte 3's bit 1, giving 0x02.
        const uint8_t le = static_cast<uint8_t>(interleave_lut[(latch >> shift) & 0xFu] << 1);
        out[i] = static_cast<uint8_t>(data | le);
    }
}

void led_driver_encode_config_stream(uint8_t out[kLedDriverConfigStreamSize],
                                     LedDriverCommand write_command, uint16_t value1,
                                     uint16_t value2, uint16_t value3) {
    vesk_check(out != nullptr);
    led_driver_encode_word(out, 0, LedDriverCmdPreactive);
    // Offsets 4 to 36 take value3, value2, value1 three times. Only the ninth word (w == 8)
    // carries the write command, so the whole stream is 40 bytes.
    const uint16_t triple[3] = {value3, value2, value1};
    for (uint32_t w = 0; w < 9; w++) {
        led_driver_encode_word(out + kLedDriverWordBytes * (w + 1), triple[w % 3],
                               w == 8 ? write_command : LedDriverCmdNone);
    }
}

void led_driver_encode_buffer(uint8_t buffer[kLedDriverBufferSize], const uint8_t* frame,
                              const uint16_t gamma_lut[256],
                              const uint16_t index_lut[kLedDriverPixelSlots]) {
    vesk_check(buffer != nullptr && frame != nullptr && gamma_lut != nullptr &&
               index_lut != nullptr);
    uint8_t* out = buffer;
    for (uint32_t t = 0; t < kLedDriverPixelSlots; t++) {
        const uint8_t* pixel = frame + 3u * index_lut[t];
        const bool group_end = t % 3 == 2;
        // The shortcut writes exactly what encode_word would, because gamma_lut[0] is 0. Every
        // pixel slot emits 12 bytes, so 1152 slots fill 13824 bytes.
        if (pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0) {
            // Black: twelve zero bytes, but the group's latch clock stays.
            memset(out, 0, 3 * kLedDriverWordBytes);
            if (group_end) {
                out[3 * kLedDriverWordBytes - 1] = 0x02;
            }
        } else {
            for (uint32_t c = 0; c < 3; c++) {
                led_driver_encode_word(
                    out + kLedDriverWordBytes * c, gamma_lut[pixel[c]],
                    group_end && c == 2 ? LedDriverCmdDataLatch : LedDriverCmdNone);
            }
        }
        out += 3 * kLedDriverWordBytes;
    }
}

uint8_t front_display_auto_brightness(uint32_t light_level) {
    const uint32_t l =
        light_level > kFrontDisplayLightLevelMax ? kFrontDisplayLightLevelMax : light_level;
    const uint32_t value = 25 + 3 * l * l / 4;
    return static_cast<uint8_t>(value > kFrontDisplayBrightnessMax ? kFrontDisplayBrightnessMax
                                                                   : value);
}

uint8_t front_display_effective_brightness(uint8_t setting, uint32_t light_level) {
    return setting == kFrontDisplayBrightnessAuto ? front_display_auto_brightness(light_level)
                                                  : setting;
}

uint8_t front_display_brightness_setting(int32_t value) {
    // The check for 255 must come before the clamp above 100, or automatic would become 100.
    if (value == kFrontDisplayBrightnessAuto) return kFrontDisplayBrightnessAuto;
    if (value < 0) return 0;
    if (value > kFrontDisplayBrightnessMax) return kFrontDisplayBrightnessMax;
    return static_cast<uint8_t>(value);
}

FrontDisplayFade front_display_fade_step(uint8_t current, uint8_t effective, bool blanking) {
    if (effective > kFrontDisplayBrightnessMax) {
        effective = kFrontDisplayBrightnessMax;
    }
    if (blanking ? current == 0 : current >= effective) {
        return {current, true};
    }
    // With effective 100 the step is 8. With effective 50 the step is 4, so 48 goes to 52, above
    // the target, and the next call reports finished at 52. Results are clamped to 0..100, not to
    // effective.
    const int32_t step = effective / 12 > 1 ? effective / 12 : 1;
    int32_t next = current + (blanking ? -step : step);
    next = next < 0 ? 0 : (next > kFrontDisplayBrightnessMax ? kFrontDisplayBrightnessMax : next);
    return {static_cast<uint8_t>(next), false};
}

uint8_t front_display_brightness_to_apply(bool blanked, bool fading, uint8_t current,
                                          uint8_t effective) {
    // Once a fade has finished and nothing is blanked, the effective value replaces any overshoot
    // such as that 52.
    return blanked || fading ? current : effective;
}
