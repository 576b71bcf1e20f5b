// A module of its own for a test build of the simulator: the updater's entry draws a frame on
// both displays at each key press (a pattern that moves with every press) and logs "frame N
// drawn", so that a test sees a key on the device turn into a change on both panels. Nothing
// else draws on them in that build (the GUI service is a stand-in there).
#include <stdint.h>

#include <back_display.h>
#include <front_display.h>
#include <input.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

namespace {

constexpr char kTag[] = "DrawProbe";
constexpr uint32_t kPressed = 1;

VeskThreadId g_thread;

// In the input service's thread: hands the press over, never waits.
void on_input(const void* message, void*) {
    const auto* event = static_cast<const InputEvent*>(message);
    if (event->type == InputTypePress) vesk_thread_flags_set(g_thread, kPressed);
}

// Diagonal stripes shifted by `n`: red and green across, blue down on the front; grey levels
// on the back.
void fill(uint32_t n, uint8_t* front, uint8_t* back) {
    for (uint32_t y = 0; y < kFrontDisplayHeight; ++y) {
        for (uint32_t x = 0; x < kFrontDisplayWidth; ++x) {
            uint8_t* p = front + 3 * (y * kFrontDisplayWidth + x);
            const bool lit = (x + y + n) % 8 < 4;
            p[0] = lit ? static_cast<uint8_t>(x * 3) : 0;
            p[1] = lit ? static_cast<uint8_t>(255 - x * 3) : 0;
            p[2] = lit ? static_cast<uint8_t>(y * 16) : 0;
        }
    }
    for (uint32_t y = 0; y < kBackDisplayHeight; ++y) {
        for (uint32_t x = 0; x < kBackDisplayWidth; ++x)
            back[y * kBackDisplayWidth + x] = static_cast<uint8_t>(((x + y + 4 * n) % 16) * 17);
    }
}

}  // namespace

int32_t updater_srv(void* context) {
    (void)context;
    g_thread = vesk_thread_get_current_id();
    // Presses first: the front display's record comes only once its settings are read from the
    // card, well after the start, and a press before then is drawn as soon as it is there.
    auto* events = static_cast<VeskPubSub*>(vesk_record_open(RECORD_INPUT_EVENTS));
    vesk_pubsub_subscribe(events, on_input, nullptr);
    auto* front = static_cast<FrontDisplaySrv*>(vesk_record_open(RECORD_FRONT_DISPLAY));
    auto* back = static_cast<BackDisplaySrv*>(vesk_record_open(RECORD_BACK_DISPLAY));
    static uint8_t front_frame[kFrontDisplayFrameSize];
    static uint8_t back_frame[kBackDisplayFrameSize];
    for (uint32_t n = 1;; ++n) {
        (void)vesk_thread_flags_wait(kPressed, VeskFlagWaitAny, VeskWaitForever);
        fill(n, front_frame, back_frame);
        front_display_draw(front, front_frame);
        back_display_draw(back, back_frame);
        vesk_log_info(kTag, "frame %lu drawn", static_cast<unsigned long>(n));
    }
}
