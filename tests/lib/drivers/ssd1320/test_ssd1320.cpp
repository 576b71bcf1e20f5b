// The back display's driver on the SSD1320 model: the commands of the start-up in order, the whole
// RAM cleared, a drawn frame on the glass equal to a golden image pixel for pixel, the sleep and
// contrast commands, the data/command pin changed only while the bus is held, and the init table's
// parser with its crashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gpio_model.h>
#include <png_file.h>
#include <sim_events.h>
#include <ssd1320.h>
#include <ssd1320_model.h>

#include "board_test_support.h"
#include "hal_test_support.h"

using board_test::TraceFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

constexpr GpioModelPin kCs = gpio_model_pin('A', 6);
constexpr GpioModelPin kDc = gpio_model_pin('C', 4);
VeskHalSpiBusHandle* const kHandle = &vesk_hal_spi_bus_handle_back_display;

std::string field(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    size_t start = at + key.size() + 3;
    if (line[start] == '"') return line.substr(start + 1, line.find('"', start + 1) - start - 1);
    return line.substr(start, line.find_first_of(",}", start) - start);
}

// The panel's trace events: "command D5 22", "data 12800 0 0", "supply 1", ...
std::vector<std::string> panel_events(const TraceFile& trace) {
    std::vector<std::string> out;
    for (const std::string& line : trace.lines()) {
        if (line.find("\"model\":\"ssd1320\"") == std::string::npos) continue;
        const std::string event = field(line, "event");
        if (event == "command" || event == "incomplete" || event == "unknown") {
            out.push_back(event + " " + field(line, "bytes"));
        } else if (event == "data") {
            out.push_back("data " + field(line, "bytes") + " " + field(line, "column") + " " +
                          field(line, "row"));
        } else if (event == "supply") {
            out.push_back(std::string("supply ") + (field(line, "on") == "true" ? "on" : "off"));
        }
    }
    return out;
}

// The test frame: a left-to-right grey ramp, inverted in every second band of 20 rows.
uint8_t test_level(uint32_t x, uint32_t y) {
    uint8_t level = static_cast<uint8_t>(x * 16 / 160);
    if ((y / 20) & 1) level ^= 0x0F;
    return level;
}

void pack_test_frame(uint8_t (&frame)[kSsd1320FrameSize]) {
    for (uint32_t y = 0; y < 80; ++y) {
        for (uint32_t x = 0; x < 160; x += 2) {
            frame[y * 80 + x / 2] =
                static_cast<uint8_t>(test_level(x, y) | (test_level(x + 1, y) << 4));
        }
    }
}

class Ssd1320Driver : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vesk_ssd1320_XXXXXX";
        dir_ = mkdtemp(tmpl);
        png_ = dir_ + "/back_display.png";
        ssd1320_model_set_png_path(png_);
    }
    void TearDown() override {
        ssd1320_model_set_png_path("");
        unlink(png_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_, png_;
};

using Ssd1320DriverDeathTest = Ssd1320Driver;

}  // namespace

// The start-up: the table's commands in order, each in its own exchange, then the window and
// zeros into all 160 rows, the supply on, display on.
TEST_F(Ssd1320Driver, InitSendsTheTableClearsAndSwitchesOn) {
    TraceFile trace;
    trace.start();
    vesk_test::run_on_hal([] { ssd1320_init(); });
    sim_trace_close();
    EXPECT_THAT(panel_events(trace),
                ElementsAre("command AE", "command D5 22", "command A8 4F", "command D3 78",
                            "command A2 00", "command A1", "command C0", "command DA 32",
                            "command 81 27", "command BC 10", "command D9 42", "command DB 30",
                            "command AD 10", "command D8 D5 F0 21",
                            "command BE 00 02 04 06 09 0D 11 15 19 1E 24 2A 31 38 3F",
                            "command 20 00", "command A4", "command A6", "command 21 00 4F",
                            "command 22 00 9F", "data 12800 0 0", "supply on", "command AF"));
    const Ssd1320ModelState st = ssd1320_model_state();
    EXPECT_TRUE(st.display_on);
    EXPECT_TRUE(st.supply_on);
    EXPECT_EQ(st.contrast, 0x27);
    // The preset's 80 MHz clock is above the controller's rated 10 MHz; the panel notes it once.
    size_t over_rating = 0;
    for (const std::string& line : trace.lines())
        over_rating +=
            line.find("\"event\":\"sck-over-rating\",\"sck_hz\":80000000") != std::string::npos;
    EXPECT_EQ(over_rating, 1u);
    // No row of the RAM keeps what it held at power-on.
    uint32_t nonzero = 0;
    for (uint32_t row = 0; row < kSsd1320ModelRamRows; ++row) {
        for (uint32_t column = 0; column < kSsd1320ModelRamColumns; ++column)
            nonzero += ssd1320_model_ram(row, column) != 0;
    }
    EXPECT_EQ(nonzero, 0u);
}

// A drawn frame shows on the glass as the golden image has it, pixel for pixel, in the PNG.
TEST_F(Ssd1320Driver, DrawnFrameEqualsTheGoldenImage) {
    TraceFile trace;
    trace.start();
    static uint8_t frame[kSsd1320FrameSize];
    pack_test_frame(frame);
    vesk_test::run_on_hal([] {
        ssd1320_init();
        ssd1320_draw(frame);
    });
    sim_trace_close();
    board_test::on_host_thread([] { sim_events_wait_idle(0); });
    std::vector<uint8_t> golden, shown;
    uint32_t gw = 0, gh = 0, w = 0, h = 0;
    ASSERT_TRUE(png_file_read(std::string(VESK_TEST_GOLDEN_DIR) + "/ssd1320_test_frame.png",
                              PngFileGrey, &golden, &gw, &gh));
    ASSERT_TRUE(png_file_read(png_, PngFileGrey, &shown, &w, &h));
    EXPECT_EQ(w, gw);
    EXPECT_EQ(h, gh);
    ASSERT_EQ(shown.size(), golden.size());
    size_t differing = 0;
    for (size_t i = 0; i < shown.size(); ++i) differing += shown[i] != golden[i];
    EXPECT_EQ(differing, 0u);
    const std::vector<std::string> events = panel_events(trace);
    ASSERT_GE(events.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(events.end() - 3, events.end()),
                ElementsAre("command 21 00 4F", "command 22 00 9F", "data 6400 0 0"));
}

// The events after the start-up's last command (display on).
std::vector<std::string> events_after_init(const TraceFile& trace) {
    const std::vector<std::string> all = panel_events(trace);
    size_t at = 0;
    while (at < all.size() && all[at] != "command AF") ++at;
    return at < all.size() ? std::vector<std::string>(all.begin() + at + 1, all.end())
                           : std::vector<std::string>{};
}

// Sleep, wake and contrast, each one command exchange; asleep, the glass is dark.
TEST_F(Ssd1320Driver, SleepAndContrastCommands) {
    TraceFile trace;
    trace.start();
    static uint8_t frame[kSsd1320FrameSize];
    pack_test_frame(frame);
    static bool on_asleep, on_awake;
    static uint8_t contrast;
    static uint32_t lit_asleep, lit_awake;
    vesk_test::run_on_hal([] {
        ssd1320_init();
        ssd1320_draw(frame);
        static uint8_t image[kSsd1320ModelHeight][kSsd1320ModelWidth];
        auto lit = [] {
            ssd1320_model_image(image);
            uint32_t n = 0;
            for (const auto& row : image) {
                for (uint8_t v : row) n += v != 0;
            }
            return n;
        };
        ssd1320_sleep_mode(true);
        on_asleep = ssd1320_model_state().display_on;
        lit_asleep = lit();
        ssd1320_sleep_mode(false);
        on_awake = ssd1320_model_state().display_on;
        lit_awake = lit();
        ssd1320_set_contrast(59);
        contrast = ssd1320_model_state().contrast;
    });
    sim_trace_close();
    EXPECT_THAT(events_after_init(trace),
                ElementsAre("command 21 00 4F", "command 22 00 9F", "data 6400 0 0", "command AE",
                            "command AF", "command 81 3B"));
    EXPECT_FALSE(on_asleep);
    EXPECT_EQ(lit_asleep, 0u);
    EXPECT_TRUE(on_awake);
    EXPECT_GT(lit_awake, 0u);
    EXPECT_EQ(contrast, 59);
}

// The data/command pin changes only while the bus is held (chip select low), so an exchange of
// another thread never sees it change under its bytes.
TEST_F(Ssd1320Driver, DataCommandPinChangesOnlyWhileTheBusIsHeld) {
    static std::atomic<bool> counting{false};
    static std::atomic<int> edges{0}, edges_unselected{0};
    counting = false;
    edges = edges_unselected = 0;
    static uint8_t frame[kSsd1320FrameSize];
    pack_test_frame(frame);
    const GpioModelSubscription sub = gpio_model_subscribe(
        kDc,
        [](const GpioModelEdge*, void*) {
            if (!counting) return;
            ++edges;
            if (gpio_model_level(kCs)) ++edges_unselected;
        },
        nullptr);
    vesk_test::run_on_hal([] {
        ssd1320_init();
        counting = true;
        ssd1320_draw(frame);
        ssd1320_set_contrast(10);
        ssd1320_clear();
        ssd1320_sleep_mode(true);
        ssd1320_draw(frame);
        counting = false;
    });
    gpio_model_unsubscribe(sub);
    EXPECT_GT(edges, 4);
    EXPECT_EQ(edges_unselected, 0);
}

// The init table's format: entries of n + 1 command bytes, delays, the end mark.
TEST_F(Ssd1320Driver, InitTableEntriesAndDelays) {
    TraceFile trace;
    trace.start();
    vesk_test::run_on_hal([] {
        static const uint8_t table[] = {0, 0xAE, 254, 3, 1, 0x81, 0x10, 255, 0, 0xAF};
        ssd1320_send_init_table(kHandle, table, sizeof table);
    });
    sim_trace_close();
    // Nothing after the end mark is sent.
    EXPECT_THAT(panel_events(trace), ElementsAre("command AE", "command 81 10"));
}

TEST_F(Ssd1320DriverDeathTest, MalformedInitTablesCrash) {
    struct Row {
        const char* name;
        std::vector<uint8_t> table;
    };
    static const Row rows[] = {
        {"length 16", {16, 0xBE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}},
        {"entry past the end", {0, 0xAE, 2, 0x81, 0x10}},
        {"no end mark", {0, 0xAE}},
        {"delay without its length", {254}},
    };
    for (const Row& r : rows) {
        static const Row* row;
        row = &r;
        EXPECT_EXIT(
            {
                vesk_test::FirmwareConfig config = vesk_test::virtual_time();
                config.log_to_stderr = true;
                vesk_test::run_on_hal(
                    [] { ssd1320_send_init_table(kHandle, row->table.data(), row->table.size()); },
                    config);
            },
            ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed")
            << r.name;
    }
}
