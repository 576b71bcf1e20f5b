// The front LED matrix's streams on the model of its three-chip chain: the configuration the
// chips decode, single pixels landing on the chip, line and channel the board's wiring gives
// them, a full pattern's grey-scale memory equal to the gamma table of its bytes, the
// misaligned-latch check, the supply's loss, and the panel image of a chess pattern against its
// golden PNG.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include <led_chain_model.h>
#include <led_matrix_tables.h>
#include <png_file.h>

namespace {

struct Config {
    LedDriverCommand command;
    uint16_t v1, v2, v3;
};
constexpr Config kConfig[] = {
    {LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730},
    {LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF},
    {LedDriverCmdWriteCfg3, 0x41F7, 0x41F7, 0x41F7},
    {LedDriverCmdWriteCfg4, 0x4001, 0x4001, 0x4001},
    {LedDriverCmdEnOp, 0, 0, 0},
};

class LedMatrixChain : public ::testing::Test {
  protected:
    void SetUp() override {
        led_chain_model_power(&chain, true);
        led_driver_build_index_lut(index.data());
        led_driver_build_gamma_lut(gamma.data(), 100);
    }
    void configure() {
        for (const Config& c : kConfig) {
            std::array<uint8_t, kLedDriverConfigStreamSize> stream{};
            led_driver_encode_config_stream(stream.data(), c.command, c.v1, c.v2, c.v3);
            led_chain_model_stream(&chain, stream.data(), stream.size());
        }
    }
    void send_frame(const std::vector<uint8_t>& frame) {
        const uint8_t vsync = kLedDriverVsyncByte;
        led_chain_model_stream(&chain, &vsync, 1);
        led_driver_encode_buffer(buffer.data(), frame.data(), gamma.data(), index.data());
        led_chain_model_stream(&chain, buffer.data(), buffer.size());
    }
    // Chip, scan line and channel of pixel (x, y), from the board's wiring.
    static const std::array<uint16_t, 3>& word_at(const LedChainModel& m, uint32_t x, uint32_t y) {
        const uint32_t channel = y >= 8 ? 15 - y : y + 8;
        return m.chips[x / 24].memory[x % 24][channel];
    }

    LedChainModel chain{};
    std::array<uint16_t, kLedDriverPixelSlots> index{};
    std::array<uint16_t, 256> gamma{};
    std::array<uint8_t, kLedDriverBufferSize> buffer{};
};

TEST_F(LedMatrixChain, ConfigurationAsTheChipsDecodeIt) {
    configure();
    EXPECT_EQ(chain.config_writes, 4u);
    EXPECT_EQ(chain.unexpected_commands, 0u);
    EXPECT_TRUE(chain.outputs_enabled);
    EXPECT_EQ(chain.data_latches, 0u);
    for (uint32_t k = 0; k < kLedChainChips; k++) {
        const LedChainChip& chip = chain.chips[k];
        for (uint32_t r = 0; r < kLedChainRegisters; r++) {
            EXPECT_TRUE(chip.config_written[r]);
            // The value that travels first in each triple (value 3) is colour 0.
            EXPECT_EQ(chip.config[r][0], kConfig[r].v3) << "chip " << k << " reg " << r;
            EXPECT_EQ(chip.config[r][1], kConfig[r].v2) << "chip " << k << " reg " << r;
            EXPECT_EQ(chip.config[r][2], kConfig[r].v1) << "chip " << k << " reg " << r;
        }
        LedDriverCfg1 cfg1{};
        cfg1.value = chip.config[0][0];
        EXPECT_EQ(cfg1.scan_line + 1u, kLedScanLines);
    }
    // A write without its pre-active word is not taken.
    std::array<uint8_t, 4> word{};
    led_driver_encode_word(word.data(), 0x1234, LedDriverCmdWriteCfg1);
    led_chain_model_stream(&chain, word.data(), word.size());
    EXPECT_EQ(chain.unexpected_commands, 1u);
    EXPECT_EQ(chain.chips[0].config[0][0], 0x1730);
}

// One lit colour byte per frame lands on exactly one word of the chain.
TEST_F(LedMatrixChain, SinglePixelsLandOnTheirChipLineAndChannel) {
    configure();
    const struct {
        uint32_t x, y, colour;
        uint32_t chip, line, channel;
    } cases[] = {
        {0, 0, 0, 0, 0, 8},    {0, 15, 1, 0, 0, 0},   {23, 7, 2, 0, 23, 15},
        {24, 8, 0, 1, 0, 7},   {47, 0, 1, 1, 23, 8},  {48, 15, 2, 2, 0, 0},
        {71, 15, 0, 2, 23, 0}, {60, 4, 1, 2, 12, 12}, {35, 11, 2, 1, 11, 4},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> frame(kFrontDisplayFrameSize, 0);
        frame[3 * (kFrontDisplayWidth * c.y + c.x) + c.colour] = 255;
        send_frame(frame);
        uint32_t lit = 0;
        for (uint32_t k = 0; k < kLedChainChips; k++) {
            for (uint32_t s = 0; s < kLedChainLines; s++) {
                for (uint32_t ch = 0; ch < kLedChainChannels; ch++) {
                    for (uint32_t col = 0; col < kLedChainColours; col++) {
                        if (chain.chips[k].memory[s][ch][col] == 0) continue;
                        lit++;
                        EXPECT_EQ(k, c.chip) << c.x << "," << c.y;
                        EXPECT_EQ(s, c.line) << c.x << "," << c.y;
                        EXPECT_EQ(ch, c.channel) << c.x << "," << c.y;
                        EXPECT_EQ(col, c.colour) << c.x << "," << c.y;
                        EXPECT_EQ(chain.chips[k].memory[s][ch][col], 65535);
                    }
                }
            }
        }
        EXPECT_EQ(lit, 1u) << c.x << "," << c.y;
    }
}

std::vector<uint8_t> test_pattern() {
    std::vector<uint8_t> frame(kFrontDisplayFrameSize);
    for (uint32_t y = 0; y < kFrontDisplayHeight; y++) {
        for (uint32_t x = 0; x < kFrontDisplayWidth; x++) {
            for (uint32_t c = 0; c < 3; c++) {
                frame[3 * (kFrontDisplayWidth * y + x) + c] =
                    static_cast<uint8_t>(x * 7 + y * 13 + c * 101 + 1);
            }
        }
    }
    return frame;
}

TEST_F(LedMatrixChain, FullPatternIsTheGammaTableOfItsBytes) {
    configure();
    led_driver_build_gamma_lut(gamma.data(), 61);
    const std::vector<uint8_t> frame = test_pattern();
    send_frame(frame);
    EXPECT_EQ(chain.vsyncs, 1u);
    EXPECT_EQ(chain.data_latches, kLedDriverGroups);
    EXPECT_EQ(chain.address, 0u);
    EXPECT_EQ(chain.misaligned_streams, 0u);
    EXPECT_EQ(chain.unexpected_commands, 0u);
    for (uint32_t y = 0; y < kFrontDisplayHeight; y++) {
        for (uint32_t x = 0; x < kFrontDisplayWidth; x++) {
            const auto& words = word_at(chain, x, y);
            for (uint32_t c = 0; c < 3; c++) {
                ASSERT_EQ(words[c], gamma[frame[3 * (kFrontDisplayWidth * y + x) + c]])
                    << x << "," << y << " colour " << c;
            }
        }
    }
    // A second frame without a Vsync lands on the same addresses.
    led_chain_model_stream(&chain, buffer.data(), buffer.size());
    EXPECT_EQ(chain.data_latches, 2 * kLedDriverGroups);
    EXPECT_EQ(chain.misaligned_streams, 0u);
}

// At full brightness the panel shows the frame's bytes back (R, G, B from bytes 2, 1, 0); the
// lowest levels are below the gamma table's first step and stay dark.
TEST_F(LedMatrixChain, PanelShowsTheFrame) {
    configure();
    const std::vector<uint8_t> frame = test_pattern();
    send_frame(frame);
    const auto panel = led_chain_model_panel(&chain);
    for (uint32_t p = 0; p < kLedDriverPixelSlots; p++) {
        for (uint32_t c = 0; c < 3; c++) {
            const uint8_t byte = frame[3 * p + 2 - c];
            if (byte >= 32) {
                ASSERT_NEAR(panel[3 * p + c], byte, 1) << p << " colour " << c;
            } else {
                ASSERT_LE(panel[3 * p + c], byte) << p << " colour " << c;
            }
        }
    }
}

// A cut-off frame leaves the address counter inside a frame, and the model says so.
TEST_F(LedMatrixChain, MisalignedLatchAddressIsFlagged) {
    configure();
    send_frame(test_pattern());
    led_chain_model_stream(&chain, buffer.data(), buffer.size() / 2 + 36);
    EXPECT_EQ(chain.misaligned_streams, 1u);
    EXPECT_NE(chain.address, 0u);
}

TEST_F(LedMatrixChain, SupplyLossClearsEverything) {
    configure();
    send_frame(test_pattern());
    led_chain_model_power(&chain, false);
    led_chain_model_stream(&chain, buffer.data(), buffer.size());
    EXPECT_EQ(chain.data_latches, 0u);
    led_chain_model_power(&chain, true);
    EXPECT_FALSE(chain.outputs_enabled);
    EXPECT_FALSE(chain.chips[1].config_written[0]);
    EXPECT_EQ(word_at(chain, 30, 3)[0], 0);
    const auto panel = led_chain_model_panel(&chain);
    for (uint8_t b : panel) ASSERT_EQ(b, 0);
}

// Squares of 4×4 pixels, lit ones cycling red, green, blue and white, on black.
std::vector<uint8_t> chess_pattern() {
    std::vector<uint8_t> frame(kFrontDisplayFrameSize, 0);
    const uint8_t colours[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
    for (uint32_t y = 0; y < kFrontDisplayHeight; y++) {
        for (uint32_t x = 0; x < kFrontDisplayWidth; x++) {
            const uint32_t square = x / 4 + y / 4;
            if (square % 2 != 0) continue;
            const uint8_t* bgr = colours[(x / 8) % 4];
            for (uint32_t c = 0; c < 3; c++) frame[3 * (kFrontDisplayWidth * y + x) + c] = bgr[c];
        }
    }
    return frame;
}

TEST_F(LedMatrixChain, ChessPatternPngMatchesTheGoldenImage) {
    configure();
    send_frame(chess_pattern());
    char dir[] = "/tmp/led_chain_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/front_display.png";
    ASSERT_TRUE(led_chain_model_write_png(&chain, path));
    std::vector<uint8_t> shown, golden;
    uint32_t w = 0, h = 0, gw = 0, gh = 0;
    ASSERT_TRUE(png_file_read(path, PngFileRgb, &shown, &w, &h));
    ASSERT_TRUE(png_file_read(std::string(VESK_TEST_GOLDEN_DIR) + "/front_display_chess.png",
                              PngFileRgb, &golden, &gw, &gh));
    EXPECT_EQ(w, kLedChainPanelWidth);
    EXPECT_EQ(h, kLedChainPanelHeight);
    EXPECT_EQ(gw, w);
    EXPECT_EQ(gh, h);
    EXPECT_EQ(shown, golden);
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
