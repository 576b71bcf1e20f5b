// The front display's panel image through the whole simulator: a test build whose updater entry
// draws a chess pattern at a fixed brightness, the front display service and its driver on the
// board's models, and the image the board writes to "front_display.png" in the state directory
// when the panel changes, compared pixel for pixel with its golden file (looked at once by eye:
// 4 x 4 squares, the top-left lit, bands of red, green, blue and white).
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim_process.h"

using namespace sim_test;

namespace {

// The pixels of a PNG as 8-bit RGB; empty when it does not read (not yet written, half written).
std::vector<uint8_t> rgb_pixels(const std::string& path, uint32_t* w, uint32_t* h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    *w = image.width;
    *h = image.height;
    return pixels;
}

}  // namespace

TEST(SimFrontDisplay, ChessPatternPanelImageMatchesTheGoldenFile) {
    uint32_t gw = 0, gh = 0;
    const std::vector<uint8_t> golden =
        rgb_pixels(std::string(VESK_TEST_GOLDEN_DIR) + "/front_display_chess_sim.png", &gw, &gh);
    ASSERT_EQ(gw, 72u);
    ASSERT_EQ(gh, 16u);
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST_CHESS_PROBE,
                   {"--state-dir=" + state.path, "--on-crash=exit"});
    ASSERT_TRUE(sim.wait_for("chess drawn")) << sim.log() << sim.errors();
    // The frame reaches the panel through the driver's DMA after the draw returns, and the image
    // is written from the board's queue: read it until it shows the pattern (a bounded number of
    // reads; the judge is the pixels, not the time).
    const std::string path = state.file("front_display.png");
    std::vector<uint8_t> shown;
    uint32_t w = 0, h = 0;
    for (int i = 0; i < 600 && shown != golden && sim.running(); ++i) {
        shown = rgb_pixels(path, &w, &h);
        if (shown != golden) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(w, 72u);
    EXPECT_EQ(h, 16u);
    EXPECT_TRUE(shown == golden) << "the panel image " << path << " differs from the golden file\n"
                                 << sim.errors();
    if (shown != golden) {
        // Kept for a look: the state directory is removed at the end.
        const std::string keep = "/tmp/front_display_chess_sim_failed.png";
        (void)!system(("cp '" + path + "' " + keep).c_str());
        ADD_FAILURE() << "copied to " << keep;
    }
    sim.signal(SIGINT);
    EXPECT_EQ(sim.wait_exit(), 0);
}
