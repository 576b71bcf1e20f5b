// The SSD1320 model on its own, driven through the SPI and GPIO ports as the controller's
// datasheet describes its serial interface: commands by their argument counts, the address window
// across and down, what the glass shows through the multiplex ratio, offset, start line and
// remaps, the level modes, the PNG written when the image changes and the same image as the
// control channel's data, and what it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <board_host_models.h>
#include <png_file.h>
#include <gpio_model.h>
#include <mcu/gpio.h>
#include <mcu/rcc.h>
#include <mcu/spi.h>
#include <sim_control.h>
#include <sim_events.h>
#include <ssd1320_model.h>

#include "board_test_support.h"

using board_test::TraceFile;
using ::testing::ElementsAre;

namespace {

constexpr uint32_t kGpioAC = (1u << 0) | (1u << 2);  // AHB2ENR1: ports A and C
constexpr uint32_t kSpi1 = 1u << 12;                 // APB2ENR

void set_pin(McuGpioPort* port, uint32_t n, bool high) {
    mcu_gpio_write_bsrr(port, high ? 1u << n : 1u << (n + 16));
}

void configure_spi(uint32_t cfg2) {
    mcu_spi_set_enabled(McuSpi1, false);
    mcu_spi_set_baud_prescaler(McuSpi1, kMcuSpiBaudDiv16);
    mcu_spi_set_cfg2(McuSpi1, cfg2);
    mcu_spi_set_enabled(McuSpi1, true);
    mcu_spi_start_master_transfer(McuSpi1);
}

constexpr uint32_t kMode3 =
    kMcuSpiMaster | kMcuSpiCommSimplexTx | kMcuSpiCpol | kMcuSpiCpha | kMcuSpiSoftwareSlaveSelect;

// The reset context with the panel's pins and SPI1 as the board wires them.
void boot_panel() {
    board_test::boot_reset_context(false);
    board_host_power_on();
    mcu_rcc_write(McuRccRegisterAhb2enr1, mcu_rcc_read(McuRccRegisterAhb2enr1) | kGpioAC);
    mcu_rcc_write(McuRccRegisterApb2enr, mcu_rcc_read(McuRccRegisterApb2enr) | kSpi1);
    for (uint32_t n : {5u, 7u}) {
        mcu_gpio_set_alternate(&mcu_gpio_a, n, 5);
        mcu_gpio_set_mode(&mcu_gpio_a, n, McuGpioModeAlternate);
    }
    set_pin(&mcu_gpio_a, 6, true);
    mcu_gpio_set_mode(&mcu_gpio_a, 6, McuGpioModeOutput);
    mcu_gpio_set_mode(&mcu_gpio_c, 4, McuGpioModeOutput);
    mcu_gpio_set_mode(&mcu_gpio_c, 0, McuGpioModeOutput);
    configure_spi(kMode3);
}

// One chip-select window of command bytes (data/command low) or display data (high).
void send(bool data, std::initializer_list<uint8_t> bytes) {
    set_pin(&mcu_gpio_c, 4, data);
    set_pin(&mcu_gpio_a, 6, false);
    for (uint8_t b : bytes) mcu_spi_write_data8(McuSpi1, b);
    set_pin(&mcu_gpio_a, 6, true);
}
void command(std::initializer_list<uint8_t> bytes) {
    send(false, bytes);
}
void supply(bool on) {
    set_pin(&mcu_gpio_c, 0, on);
}

// The board's configuration of the glass: 80 rows at offset 120, remapped segments, lit.
void configure_glass() {
    command({0xA8, 0x4F});
    command({0xD3, 0x78});
    command({0xA2, 0x00});
    command({0xA1});
    command({0xC0});
    command({0xAF});
    supply(true);
}

// Zeros into the whole RAM, then one pixel at level 15.
void one_pixel(uint32_t row, uint32_t pixel) {
    command({0x20, 0x00, 0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F});
    set_pin(&mcu_gpio_c, 4, true);
    set_pin(&mcu_gpio_a, 6, false);
    for (uint32_t i = 0; i < kSsd1320ModelRamColumns * kSsd1320ModelRamRows; ++i)
        mcu_spi_write_data8(McuSpi1, 0);
    set_pin(&mcu_gpio_a, 6, true);
    command({0x21, static_cast<uint8_t>(pixel / 2), static_cast<uint8_t>(pixel / 2), 0x22,
             static_cast<uint8_t>(row), static_cast<uint8_t>(row)});
    send(true, {static_cast<uint8_t>(pixel & 1 ? 0xF0 : 0x0F)});
}

// Where the glass shows a lit pixel: {y, x}, or {-1, -1} when nowhere.
std::pair<int, int> lit_at() {
    static uint8_t image[kSsd1320ModelHeight][kSsd1320ModelWidth];
    ssd1320_model_image(image);
    for (uint32_t y = 0; y < kSsd1320ModelHeight; ++y) {
        for (uint32_t x = 0; x < kSsd1320ModelWidth; ++x) {
            if (image[y][x] != 0) return {static_cast<int>(y), static_cast<int>(x)};
        }
    }
    return {-1, -1};
}

std::string field(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":\"");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 4;
    return line.substr(start, line.find('"', start) - start);
}

std::vector<std::string> events(const TraceFile& trace, const char* which) {
    std::vector<std::string> out;
    for (const std::string& line : trace.lines()) {
        if (line.find("\"model\":\"ssd1320\"") == std::string::npos) continue;
        const std::string event = line.substr(line.find("\"event\":\"") + 9);
        const std::string name = event.substr(0, event.find('"'));
        if (std::string(which).find(name) != std::string::npos)
            out.push_back(name + " " + field(line, "bytes"));
    }
    return out;
}

}  // namespace

// Data walks the window across then down (horizontal mode) or down then across (vertical mode),
// wrapping back to the window's start.
TEST(Ssd1320Model, AddressWindowWraps) {
    boot_panel();
    command({0x21, 2, 3, 0x22, 5, 6});
    send(true, {0x11, 0x22, 0x33, 0x44, 0x55});
    EXPECT_EQ(ssd1320_model_ram(5, 2), 0x55);  // the fifth byte wrapped to the start
    EXPECT_EQ(ssd1320_model_ram(5, 3), 0x22);
    EXPECT_EQ(ssd1320_model_ram(6, 2), 0x33);
    EXPECT_EQ(ssd1320_model_ram(6, 3), 0x44);
    command({0x20, 0x01, 0x21, 10, 11, 0x22, 20, 21});
    send(true, {0xA1, 0xA2, 0xA3});
    EXPECT_EQ(ssd1320_model_ram(20, 10), 0xA1);
    EXPECT_EQ(ssd1320_model_ram(21, 10), 0xA2);
    EXPECT_EQ(ssd1320_model_ram(20, 11), 0xA3);
    const Ssd1320ModelState st = ssd1320_model_state();
    EXPECT_TRUE(st.vertical_mode);
    EXPECT_EQ(st.row, 21);
    EXPECT_EQ(st.column, 11);
}

// Where one lit RAM pixel shows on the glass, for the board's configuration and for each change
// of the multiplex ratio, offset, start line and remaps.
TEST(Ssd1320Model, GlassShowsRamThroughTheDisplayMapping) {
    struct Row {
        const char* name;
        std::vector<uint8_t> change;  // one command after the board's configuration
        uint32_t ram_row, pixel;
        std::pair<int, int> shown;
    };
    const Row rows[] = {
        {"top left", {}, 0, 0, {0, 0}},
        {"bottom right", {}, 79, 159, {79, 159}},
        {"RAM row 80 is off the glass", {}, 80, 0, {-1, -1}},
        {"segments not remapped", {0xA0}, 0, 0, {0, 159}},
        {"start line 10", {0xA2, 10}, 10, 3, {0, 3}},
        {"commons remapped", {0xC8}, 0, 0, {79, 0}},
        {"offset 0", {0xD3, 0}, 40, 0, {0, 0}},
        {"offset 0 leaves RAM row 0 off the glass", {0xD3, 0}, 0, 0, {-1, -1}},
        {"multiplex 40 rows", {0xA8, 39}, 39, 0, {39, 0}},
        {"multiplex 40 rows: row 40 dark", {0xA8, 39}, 40, 0, {-1, -1}},
    };
    for (const Row& r : rows) {
        boot_panel();
        configure_glass();
        if (!r.change.empty()) {
            set_pin(&mcu_gpio_c, 4, false);
            set_pin(&mcu_gpio_a, 6, false);
            for (uint8_t b : r.change) mcu_spi_write_data8(McuSpi1, b);
            set_pin(&mcu_gpio_a, 6, true);
        }
        one_pixel(r.ram_row, r.pixel);
        EXPECT_EQ(lit_at(), r.shown) << r.name;
    }
}

// Levels as RAM holds them, inverted, all lit; dark with the display or its supply off.
TEST(Ssd1320Model, LevelModesAndDarkness) {
    struct Row {
        const char* name;
        void (*change)();
        uint8_t expected;  // the grey value of a pixel at level 3
    };
    const Row rows[] = {
        {"normal", [] {}, 3 * 17},
        {"inverse", [] { command({0xA7}); }, 12 * 17},
        {"entire display on", [] { command({0xA5}); }, 15 * 17},
        {"back to RAM and normal",
         [] {
             command({0xA5, 0xA7, 0xA4, 0xA6});
         },
         3 * 17},
        {"display off", [] { command({0xAE}); }, 0},
        {"supply off", [] { supply(false); }, 0},
    };
    for (const Row& r : rows) {
        boot_panel();
        configure_glass();
        command({0x21, 0, 0, 0x22, 0, 0});
        send(true, {0x03});
        r.change();
        static uint8_t image[kSsd1320ModelHeight][kSsd1320ModelWidth];
        ssd1320_model_image(image);
        EXPECT_EQ(image[0][0], r.expected) << r.name;
    }
}

// A command missing arguments when chip select rises, or interrupted by display data, is dropped;
// an unknown command takes its window; what follows is read as it should be.
TEST(Ssd1320Model, IncompleteAndUnknownCommands) {
    TraceFile trace;
    trace.start();
    boot_panel();
    command({0x81});
    command({0xF0, 0x12, 0x34});
    set_pin(&mcu_gpio_a, 6, false);
    set_pin(&mcu_gpio_c, 4, false);
    mcu_spi_write_data8(McuSpi1, 0x22);
    set_pin(&mcu_gpio_c, 4, true);
    mcu_spi_write_data8(McuSpi1, 0x77);
    set_pin(&mcu_gpio_a, 6, true);
    command({0x81, 0x44});
    sim_trace_close();
    EXPECT_THAT(events(trace, "command incomplete unknown"),
                ElementsAre("incomplete 81", "unknown F0 12 34", "incomplete 22", "command 81 44"));
    EXPECT_EQ(ssd1320_model_state().contrast, 0x44);
    EXPECT_EQ(ssd1320_model_ram(0, 0), 0x77);
    EXPECT_EQ(ssd1320_model_state().commands, 1u);
}

// Frames clocked in a mode the controller does not read, or while it is not selected, are not
// taken.
TEST(Ssd1320Model, FramesItCannotReadAreDropped) {
    TraceFile trace;
    trace.start();
    boot_panel();
    configure_spi(kMcuSpiMaster | kMcuSpiCommSimplexTx | kMcuSpiCpha | kMcuSpiSoftwareSlaveSelect);
    command({0x81, 0x10});
    configure_spi(kMode3);
    set_pin(&mcu_gpio_c, 4, false);
    mcu_spi_write_data8(McuSpi1, 0xAF);  // chip select high
    sim_trace_close();
    const Ssd1320ModelState st = ssd1320_model_state();
    EXPECT_EQ(st.contrast, 0x7F);
    EXPECT_FALSE(st.display_on);
    EXPECT_EQ(st.commands, 0u);
    EXPECT_THAT(events(trace, "format"), ElementsAre("format "));
}

// A PNG of the glass is written when the image changes, and only then.
TEST(Ssd1320Model, PngWhenTheImageChanges) {
    char tmpl[] = "/tmp/vesk_ssd1320_model_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string png = dir + "/back_display.png";
    boot_panel();
    ssd1320_model_set_png_path(png);
    auto settle = [] { board_test::on_host_thread([] { sim_events_wait_idle(0); }); };
    configure_glass();
    settle();
    const uint32_t after_on = ssd1320_model_png_writes();
    command({0x81, 0x20});  // contrast: the image is the same
    command({0xA6});
    settle();
    const uint32_t after_same = ssd1320_model_png_writes();
    command({0xA7});
    settle();
    const uint32_t after_inverse = ssd1320_model_png_writes();
    ssd1320_model_set_png_path("");
    EXPECT_GE(after_on, 1u);
    EXPECT_EQ(after_same, after_on);
    EXPECT_EQ(after_inverse, after_on + 1);
    EXPECT_EQ(access(png.c_str(), R_OK), 0);
    unlink(png.c_str());
    rmdir(dir.c_str());
}

// The control channel's "back-display image" is the PNG's image as data: its counter moves with
// each change of the image, "unchanged" answers while it has not, and a bad counter is refused.
TEST(Ssd1320Model, ImageVerbGivesThePngsPixels) {
    char tmpl[] = "/tmp/vesk_ssd1320_model_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string png = dir + "/back_display.png";
    boot_panel();
    ssd1320_model_set_png_path(png);
    auto settle = [] { board_test::on_host_thread([] { sim_events_wait_idle(0); }); };
    auto execute = [](const std::string& line) {
        std::string text;
        board_test::on_host_thread([&] {
            SimControlReply reply;
            text = sim_control_execute(line, &reply);
        });
        return text;
    };
    board_test::on_host_thread([] {
        sim_control_reset();
        sim_control_register(ssd1320_model.verbs);
    });
    configure_glass();
    // A ramp of levels across and a different one down, in horizontal mode from the top-left.
    command({0x21, 0, 79, 0x22, 0, 159});
    std::vector<uint8_t> ramp;
    for (uint32_t i = 0; i < 80u * 160u; ++i) ramp.push_back(static_cast<uint8_t>(i * 7 + i / 80));
    set_pin(&mcu_gpio_c, 4, true);
    set_pin(&mcu_gpio_a, 6, false);
    for (uint8_t b : ramp) mcu_spi_write_data8(McuSpi1, b);
    set_pin(&mcu_gpio_a, 6, true);
    settle();

    const std::string reply = execute("back-display image");
    const std::vector<std::string> w = board_test::words(reply.substr(0, reply.find('\n')));
    ASSERT_EQ(w.size(), 6u) << reply.substr(0, 80);
    EXPECT_EQ(reply.substr(reply.find('\n')), "\nok\n");
    EXPECT_EQ(w[0], "image");
    EXPECT_EQ(w[2], "160");
    EXPECT_EQ(w[3], "80");
    EXPECT_EQ(w[4], "grey");
    std::vector<uint8_t> file;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(png_file_read(png, PngFileGrey, &file, &width, &height));
    EXPECT_EQ(board_test::base64_decode(w[5]), file);
    EXPECT_EQ(file.size(), 160u * 80u);
    uint8_t image[kSsd1320ModelHeight][kSsd1320ModelWidth];
    ssd1320_model_image(image);
    EXPECT_EQ(std::vector<uint8_t>(&image[0][0], &image[0][0] + sizeof image), file);

    const std::string count = w[1];
    EXPECT_EQ(execute("back-display image " + count), "image " + count + " unchanged\nok\n");
    command({0xA7});  // inverse: a new image
    settle();
    const std::string changed = execute("back-display image " + count);
    const std::vector<std::string> after = board_test::words(changed.substr(0, changed.find('\n')));
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(std::stoul(after[1]), std::stoul(count) + 1);
    ASSERT_TRUE(png_file_read(png, PngFileGrey, &file, &width, &height));
    EXPECT_EQ(board_test::base64_decode(after[5]), file);
    for (const char* bad : {"back-display image x", "back-display image 1 2", "back-display"})
        EXPECT_THAT(execute(bad), ::testing::StartsWith("error usage:")) << bad;
    board_test::on_host_thread([] { sim_control_reset(); });
    ssd1320_model_set_png_path("");
    unlink(png.c_str());
    rmdir(dir.c_str());
}
