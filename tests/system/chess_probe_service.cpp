// A module of its own for a test build of the simulator: the updater's entry draws a chess
// pattern on the front display at a fixed brightness once, and logs "chess drawn", so that a test
// can compare the panel's image in the state directory with its golden file.
#include <stdint.h>

#include <front_display.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

namespace {

constexpr char kTag[] = "ChessProbe";
// A fixed brightness, so that the image does not follow the light level.
constexpr uint8_t kBrightness = 100;

// Squares of 4 x 4 pixels, the top-left one lit; the lit ones red, green, blue and white in bands
// of 8 columns (bytes B, G, R).
void chess(uint8_t* frame) {
    static constexpr uint8_t kColours[4][3] = {
        {0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
    for (uint32_t y = 0; y < kFrontDisplayHeight; ++y) {
        for (uint32_t x = 0; x < kFrontDisplayWidth; ++x) {
            uint8_t* p = frame + 3 * (y * kFrontDisplayWidth + x);
            const bool lit = (x / 4 + y / 4) % 2 == 0;
            for (uint32_t c = 0; c < 3; ++c) p[c] = lit ? kColours[(x / 8) % 4][c] : 0;
        }
    }
}

}  // namespace

int32_t updater_srv(void* context) {
    (void)context;
    auto* front = static_cast<FrontDisplaySrv*>(vesk_record_open(RECORD_FRONT_DISPLAY));
    static uint8_t frame[kFrontDisplayFrameSize];
    chess(frame);
    front_display_set_brightness(front, kBrightness);
    front_display_draw(front, frame);
    vesk_log_info(kTag, "chess drawn");
    for (;;) vesk_delay_ms(60000);
}
