// The front display's LED chain, decoded clock by clock from the two stream lines.
#include "led_chain_model.h"

#include <math.h>
#include <string.h>

#include "png_file.h"

namespace {

// Each chip's memory holds one slot per channel of each line, and the write address wraps after
// the last of them.
constexpr uint32_t kAddresses = kLedChainChannels * kLedChainLines;
constexpr uint32_t kChainBits = 48 * kLedChainChips;

// The chain's 144 input bits, the newest at bit 0: chip 0 holds bits 0..47, chip 2 bits 96..143.
struct ChainBits {
    // Three words hold 192 bits; shift_in keeps the bits above kChainBits at zero.
    uint64_t word[3];
};
// The chain's bits live in the chips' shift arrays; this rebuilds and stores them as a whole.
ChainBits chain_bits(const LedChainModel* model) {
    // Each 16-bit shift register is placed at bit 48 × chip + 16 × (colours − 1 − colour); for
    // example, chip 1's colour 0 sits at bit 80, bits 16 to 31 of word 1.
    ChainBits bits{};
    for (uint32_t chip = 0; chip < kLedChainChips; chip++) {
        for (uint32_t colour = 0; colour < kLedChainColours; colour++) {
            // Colour 0 travelled first: the chip's highest 16 bits.
            const uint32_t at = 48 * chip + 16 * (kLedChainColours - 1 - colour);
            const uint64_t value = model->chips[chip].shift[colour];
            bits.word[at / 64] |= value << (at % 64);
            if (at % 64 > 48) bits.word[at / 64 + 1] |= value >> (64 - at % 64);
        }
    }
    return bits;
}

// Inverse of chain_bits: the same offsets are read back, and the cast keeps the 16 bits that start
// there.
void store_chain_bits(LedChainModel* model, const ChainBits& bits) {
    for (uint32_t chip = 0; chip < kLedChainChips; chip++) {
        for (uint32_t colour = 0; colour < kLedChainColours; colour++) {
            const uint32_t at = 48 * chip + 16 * (kLedChainColours - 1 - colour);
            uint64_t value = bits.word[at / 64] >> (at % 64);
            if (at % 64 > 48) value |= bits.word[at / 64 + 1] << (64 - at % 64);
            model->chips[chip].shift[colour] = static_cast<uint16_t>(value);
        }
    }
}

// Moves the whole chain one place up, carrying bit 63 of each word into the next. The mask keeps
// only the 16 bits of word 2 that belong to chip 2, so the oldest bit falls off the chain's end.
void shift_in(ChainBits* bits, bool data) {
    bits->word[2] =
        ((bits->word[2] << 1) | (bits->word[1] >> 63)) & ((1ull << (kChainBits - 128)) - 1);
    bits->word[1] = (bits->word[1] << 1) | (bits->word[0] >> 63);
    bits->word[0] = (bits->word[0] << 1) | (data ? 1u : 0u);
}

void run_command(LedChainModel* model, uint32_t clocks) {
    // The armed state lasts for exactly one pulse, so a configuration write counts only directly
    // after a 14-clock pulse.
    const bool was_preactive = model->preactive;
    model->preactive = false;
    switch (clocks) {
        case 1: {
            const uint32_t line = model->address / kLedChainChannels;
            const uint32_t channel = model->address % kLedChainChannels;
            for (LedChainChip& chip : model->chips) chip.memory[line][channel] = chip.shift;
            model->address = (model->address + 1) % kAddresses;
            model->data_latches++;
            return;
        }
        case 3:
            model->vsyncs++;
            model->address = 0;
            return;
        case 14:
            model->preactive = true;
            return;
        case 4:
        case 6:
        case 8:
        case 10: {
            if (!was_preactive) {
                model->unexpected_commands++;
                return;
            }
            // Configuration registers are numbered from the pulse length: 4 clocks give register
            // 0, 6 give 1, 8 give 2 and 10 give 3.
            const uint32_t reg = clocks / 2 - 2;
            for (LedChainChip& chip : model->chips) {
                chip.config[reg] = chip.shift;
                chip.config_written[reg] = true;
            }
            model->config_writes++;
            return;
        }
        case 12:
            model->outputs_enabled = true;
            return;
        case 13:
            model->outputs_enabled = false;
            return;
        default:
            model->unexpected_commands++;
            return;
    }
}

// The number of clocks the latch line stayed high selects the command, and it runs once, at the
// falling edge.
void end_latch_pulse(LedChainModel* model) {
    if (model->latch_high) {
        model->latch_high = false;
        run_command(model, model->latch_clocks);
        model->latch_clocks = 0;
    }
}

// Brightens low levels with an exponent of 0.35: 65535 gives 255, 0 gives 0, and 32768 gives 255 ×
// 0.5^0.35 ≈ 200.
uint8_t level_of(uint16_t word) {
    const float level = 255.0f * powf(static_cast<float>(word) / 65535.0f, 0.35f);
    return static_cast<uint8_t>(lroundf(level));
}

}  // namespace

// Resetting every field means a power change, on or off, loses all latched data, configuration and
// counters.
void led_chain_model_power(LedChainModel* model, bool on) {
    *model = LedChainModel{};
    model->powered = on;
}

void led_chain_model_stream(LedChainModel* model, const uint8_t* bytes, uint32_t count) {
    if (!model->powered) return;
    ChainBits bits = chain_bits(model);
    const uint32_t latches_before = model->data_latches;
    for (uint32_t i = 0; i < count; i++) {
        // Each byte carries four clocks, highest pair first. In each pair the upper bit is the
        // latch line and the lower bit is the data line.
        for (int32_t shift = 6; shift >= 0; shift -= 2) {
            const bool latch = (bytes[i] >> (shift + 1)) & 1u;
            const bool data = (bytes[i] >> shift) & 1u;
            // The chips must see the chain as it stood at the last latched clock, before this
            // clock's bit shifts in, because run_command copies chip.shift.
            if (!latch && model->latch_high) {
                store_chain_bits(model, bits);
                end_latch_pulse(model);
            }
            shift_in(&bits, data);
            if (latch) {
                model->latch_high = true;
                model->latch_clocks++;
            }
        }
    }
    // A pulse still high at the end of the stream runs here, so a latch never spans two calls.
    store_chain_bits(model, bits);
    end_latch_pulse(model);
    model->streams++;
    // A stream that latched data should leave the address back at 0; any other end counts as
    // misaligned.
    if (model->data_latches != latches_before && model->address != 0) {
        model->misaligned_streams++;
    }
}

std::array<uint8_t, 3 * kLedChainPanelWidth * kLedChainPanelHeight> led_chain_model_panel(
    const LedChainModel* model) {
    std::array<uint8_t, 3 * kLedChainPanelWidth * kLedChainPanelHeight> panel{};
    // The panel is all dark while unpowered or with the outputs disabled.
    if (!model->powered || !model->outputs_enabled) return panel;
    for (uint32_t chip = 0; chip < kLedChainChips; chip++) {
        for (uint32_t line = 0; line < kLedChainLines; line++) {
            for (uint32_t channel = 0; channel < kLedChainChannels; channel++) {
                const uint32_t x = 24 * chip + line;
                // Channels 0 to 7 fill rows 15 down to 8, and channels 8 and up fill rows 0
                // upward.
                const uint32_t y = channel < 8 ? 15 - channel : channel - 8;
                const auto& words = model->chips[chip].memory[line][channel];
                uint8_t* rgb = &panel[3 * (kLedChainPanelWidth * y + x)];
                rgb[0] = level_of(words[2]);  // red
                rgb[1] = level_of(words[1]);  // green
                rgb[2] = level_of(words[0]);  // blue
            }
        }
    }
    return panel;
}

bool led_chain_model_write_png(const LedChainModel* model, const std::string& path) {
    const auto panel = led_chain_model_panel(model);
    return png_file_write(path, PngFileRgb, panel.data(), kLedChainPanelWidth,
                          kLedChainPanelHeight);
}
