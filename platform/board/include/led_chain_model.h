// The front display's LED chain: three constant-current LED driver chips in a daisy chain, fed by
// two lines clocked together (D0: serial data into the first chip, D1: latch enable to all), as
// the simulator and the tests see them.
//
// Each chip has a 48-bit input shift register (three 16-bit colour words) that takes D0 on every
// clock, latch enable high or low; its output feeds the next chip's input, so after a full shift
// the first data sent sits in the farthest chip (chip 2), and within a chip the word that
// travelled first is colour 0. A command is the number of clocks the latch line stayed high,
// decoded when it falls (or when the stream ends):
//   1  data latch: each chip copies its register into its grey-scale memory at the address
//      counter (channel = address mod 16, scan line = address / 16), which then steps and wraps
//      after 16 channels × 24 lines = 384;
//   3  Vsync: a new frame, the address counter back to 0;
//   14 pre-active: allows the next configuration write;
//   4, 6, 8, 10 write configuration register 1..4 (each chip its three colour words), only right
//      after a pre-active; 12 / 13 enable / disable the outputs; anything else is counted as
//      unexpected.
// Removing the supply loses every register and the memory.
//
// Board wiring (for the panel view): chip k drives columns 24k..24k+23, scan line s the column
// 24k + s; channel c the row 15 − c for c < 8 and c − 8 for c ≥ 8; colour 0 is the blue LED,
// 1 green, 2 red. A memory word w shows as the 8-bit level 255 × (w / 65535)^0.35.
//
// Checks the model keeps: a stream that ends with the address counter away from a frame
// boundary (a misaligned latch address: every later frame lands shifted), configuration writes
// without a pre-active, unexpected commands.
//
// Left out: the PWM timing and the grey-scale clock, the chips' read-back commands, open-LED
// detection and the effect of the configuration on brightness.
#pragma once

#include <stdint.h>

#include <array>
#include <string>

constexpr uint32_t kLedChainChips = 3;
constexpr uint32_t kLedChainChannels = 16;
constexpr uint32_t kLedChainLines = 24;
constexpr uint32_t kLedChainColours = 3;
constexpr uint32_t kLedChainRegisters = 4;
constexpr uint32_t kLedChainPanelWidth = 72;
constexpr uint32_t kLedChainPanelHeight = 16;

struct LedChainChip {
    std::array<uint16_t, kLedChainColours> shift;  // the input register, colour 0 first
    // config[r][colour]: configuration register r + 1 as written.
    std::array<std::array<uint16_t, kLedChainColours>, kLedChainRegisters> config;
    std::array<bool, kLedChainRegisters> config_written;
    // memory[line][channel][colour]
    std::array<std::array<std::array<uint16_t, kLedChainColours>, kLedChainChannels>,
               kLedChainLines>
        memory;
};

struct LedChainModel {
    bool powered;
    bool outputs_enabled;
    bool preactive;
    bool latch_high;
    uint32_t latch_clocks;  // clocks of the present latch-high run
    uint32_t address;       // the grey-scale memory's address counter (shared by the chain)
    uint32_t vsyncs;
    uint32_t data_latches;
    uint32_t config_writes;
    uint32_t unexpected_commands;
    uint32_t misaligned_streams;  // streams that ended with the address inside a frame
    uint32_t streams;
    std::array<LedChainChip, kLedChainChips> chips;
};

// Power applied (every register and the memory cleared) or removed.
void led_chain_model_power(LedChainModel* model, bool on);
// One stream transfer: each byte four clocks of (D1, D0) = bits 7/6, 5/4, 3/2, 1/0; the lines
// return low after it, which ends a latch pulse still high.
void led_chain_model_stream(LedChainModel* model, const uint8_t* bytes, uint32_t count);

// The panel as the board shows it: 72×16 RGB (R, G, B bytes), dark while unpowered or with the
// outputs disabled.
std::array<uint8_t, 3 * kLedChainPanelWidth * kLedChainPanelHeight> led_chain_model_panel(
    const LedChainModel* model);
// Writes the panel as a PNG to `path`; false when it cannot be written.
bool led_chain_model_write_png(const LedChainModel* model, const std::string& path);
