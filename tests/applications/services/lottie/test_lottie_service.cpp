// The Lottie service and its widget in firmware runs: the service thread "LottieSrv" as the
// service table starts it, the storage service on the RAM card with the fixtures, and the GUI
// library on the core runtime's binding (the GUI lock a core mutex, so that its timed take runs
// on the kernel's virtual clock). The frames the widget
// shows are compared with the fixture's frames rendered by the engine itself.
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <gui.h>
#include <gui_widgets/lottie_animation.h>
#include <lottie_service.h>
#include <vesk/core/kernel.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>
#include <vesk_lottie.h>

#include "lottie_test_support.h"
#include "lvgl.h"

// The GUI service's frame buffers, for the widget classes' table (no display mirror here).
const uint8_t* gui_display_get_frame_buffer(Gui*, GuiDisplayId) {
    return nullptr;
}

namespace {

using lottie_test::Findings;
using lottie_test::first_column;
using lottie_test::kBarHeight;
using lottie_test::kBarWidth;
using lottie_test::kRed;

constexpr uint32_t kFrameSize = kBarWidth * kBarHeight * 4;
constexpr int kFrames = 60;

// The fixture's frames as the engine renders them, made in each run that needs them.
uint32_t g_reference[kFrames][kBarWidth * kBarHeight];

void render_references() {
    VeskLottieAnimation* animation = vesk_lottie_animation_alloc();
    VeskLottieCanvas* canvas = vesk_lottie_canvas_alloc();
    vesk_lottie_picture_load(animation, "/ext/lottie/bar_41x16.json");
    vesk_lottie_canvas_push(canvas, animation);
    for (int k = 0; k < kFrames; k++) {
        vesk_lottie_canvas_target(canvas, g_reference[k], kBarWidth, kBarWidth, kBarHeight);
        vesk_lottie_animation_frame(animation, static_cast<float>(k));
        vesk_lottie_canvas_draw(canvas);
    }
    vesk_lottie_canvas_free(canvas);
    vesk_lottie_animation_free(animation);
}

// The reference frame a buffer equals, or -1.
int frame_of(const uint8_t* buffer) {
    for (int k = 0; k < kFrames; k++) {
        if (memcmp(buffer, g_reference[k], kFrameSize) == 0) return k;
    }
    return -1;
}

// Ends the process when a run does not come back: a deadlock shows as a failure, not a hang
// of the whole suite. It judges no time: the bound is far beyond any run's.
class DeadlockWatchdog {
  public:
    explicit DeadlockWatchdog(const char* what)
        : thread_([this, what] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_cv_.wait_for(lock, std::chrono::minutes(4), [this] { return done_; })) {
                  fprintf(stderr, "deadlock: %s did not return\n", what);
                  std::abort();
              }
          }) {}
    ~DeadlockWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

struct World {
    Storage* storage;
    LottieService* service;
    lv_obj_t* screen;
};

uint32_t g_display_buf[kBarWidth * kBarHeight];

// Runs body(world) with the services up and the GUI library on one test display.
template <typename Body>
void with_lottie(Body&& body) {
    DeadlockWatchdog watchdog("the run");
    lottie_test::with_fixtures([&](Storage* storage) {
        lv_init();
        lv_display_t* display = lv_display_create(kBarWidth, kBarHeight);
        lv_display_set_color_format(display, LV_COLOR_FORMAT_ARGB8888);
        lv_display_set_buffers(display, g_display_buf, nullptr, sizeof g_display_buf,
                               LV_DISPLAY_RENDER_MODE_DIRECT);
        VeskThread* thread = vesk_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
        vesk_thread_set_appid(thread, "lottie");
        vesk_thread_start(thread);
        auto* service = static_cast<LottieService*>(vesk_record_open(RECORD_LOTTIE));
        World world{storage, service, lv_display_get_screen_active(display)};
        body(world);
        // The library stays set up: its drawing thread, a core thread, ends with the run (each
        // case runs in a process of its own).
    });
}

// A callback that counts the frames and keeps the last one.
struct Counted {
    uint32_t frames = 0;
    uint8_t last[kFrameSize];
};

void count_frame(const uint8_t* frame, void* context) {
    auto* counted = static_cast<Counted*>(context);
    counted->frames++;
    memcpy(counted->last, frame, kFrameSize);
}

TEST(LottieService, FramesOfOneAndOfManyFrames) {
    static Findings f;
    static Counted one;
    static Counted many;
    f = {};
    one = {};
    many = {};
    with_lottie([](World& w) {
        LottieServiceTask* task = lottie_service_task_alloc(w.service, count_frame, &one);
        LottieServiceTaskInfo info{};
        f.is(!lottie_service_task_get_info(task, &info), "no info before a source");
        f.is(!lottie_service_task_start(task), "no start before a source");
        f.is(lottie_service_task_set_source(task, "/ext/lottie/one_frame_41x16.json"), "one");
        f.is(lottie_service_task_start(task), "start");
        f.eq(one.frames, 1, "the first frame is rendered by the start");
        vesk_delay_ms(1000);
        f.eq(one.frames, 1, "a one-frame file renders once and never again");
        lottie_service_task_free(task);

        task = lottie_service_task_alloc(w.service, count_frame, &many);
        f.is(lottie_service_task_set_source(task, "/ext/lottie/bar_41x16.json"), "bar");
        f.is(lottie_service_task_get_info(task, &info), "info");
        f.eq(info.canvas_width, kBarWidth, "width");
        f.eq(info.canvas_height, kBarHeight, "height");
        f.eq(info.canvas_buf_size, kFrameSize, "size");
        f.is(lottie_service_task_start(task), "start");
        vesk_delay_ms(1000);
        // A period of 33 ms: 30 steps in a second, after the first frame.
        f.is(many.frames >= 30 && many.frames <= 32, "about 31 frames in a second");
        lottie_service_task_free(task);
    });
    f.report();
}

// Refused files leave the task with its source; slot texts as the firmware writes them.
TEST(LottieService, RefusedSourcesAndSlots) {
    static Findings f;
    static Counted counted;
    f = {};
    counted = {};
    with_lottie([](World& w) {
        LottieServiceTask* task = lottie_service_task_alloc(w.service, count_frame, &counted);
        f.is(lottie_service_task_set_source(task, "/ext/lottie/bar_41x16.json"), "bar");
        const char* const refused[] = {"/ext/lottie/missing.json", "/ext/lottie/empty_41x16.json",
                                       "/ext/lottie/rate0_41x16.json",
                                       "/ext/lottie/huge_2000x16.json"};
        for (const char* path : refused) {
            f.is(!lottie_service_task_set_source(task, path), path);
        }
        LottieServiceTaskInfo info{};
        f.is(lottie_service_task_get_info(task, &info) && info.canvas_width == kBarWidth,
             "the earlier source stays");
        f.is(lottie_service_task_start(task), "start");
        f.eq(first_column(counted.last, kBarWidth, 0, kRed), 0, "bar at 0");
        // The timer indicator's form.
        f.is(lottie_service_task_override_slot(task,
                                               R"({ "hor_offset": { "p": { "k": [19.00, 0] } } })"),
             "timer indicator's slot");
        vesk_delay_ms(40);
        f.eq(first_column(counted.last, kBarWidth, 0, kRed), 19, "bar follows the slot");
        f.is(!lottie_service_task_override_slot(task, "{\"hor_offset\": "), "invalid JSON");
        vesk_delay_ms(40);
        f.eq(first_column(counted.last, kBarWidth, 0, kRed), 0, "earlier overrides reset");
        lottie_service_task_free(task);
    });
    f.report();
}

// A free right after a start finds no work of the task left behind (under AddressSanitizer).
TEST(LottieService, StartThenFreeAtOnce) {
    static uint32_t started;
    started = 0;
    with_lottie([](World& w) {
        static Counted sink;
        for (int i = 0; i < 1000; i++) {
            LottieServiceTask* task = lottie_service_task_alloc(w.service, count_frame, &sink);
            if (lottie_service_task_set_source(task, "/ext/lottie/bar_41x16.json") &&
                lottie_service_task_start(task)) {
                started++;
            }
            lottie_service_task_free(task);
        }
    });
    EXPECT_EQ(started, 1000u);
}

TEST(LottieAnimation, ShowsFramesAndKeepsItsPictureOnRefusal) {
    static Findings f;
    static uint8_t before[kFrameSize];
    f = {};
    with_lottie([](World& w) {
        render_references();
        lv_lock();
        LottieAnimation* animation = lottie_animation_alloc(w.screen);
        f.is(lottie_animation_set_source(animation, "/ext/lottie/bar_41x16.json"), "source");
        f.eq(animation->canvas_buf_size, kFrameSize, "buffer size");
        f.eq(frame_of(animation->canvas_buf), 0, "the first frame at once, under the lock");
        f.is(lv_canvas_get_draw_buf(animation->canvas)->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED,
             "premultiplied");
        lv_unlock();
        vesk_delay_ms(500);
        lv_lock();
        f.is(frame_of(animation->canvas_buf) > 0, "frames move on");
        memcpy(before, animation->canvas_buf, kFrameSize);
        uint8_t* buffer = animation->canvas_buf;
        f.is(!lottie_animation_set_source(animation, "/ext/lottie/missing.json"), "missing");
        f.is(!lottie_animation_set_source(animation, "/ext/lottie/huge_2000x16.json"), "huge");
        f.is(animation->canvas_buf == buffer && memcmp(before, buffer, kFrameSize) == 0,
             "the buffer is unchanged");
        f.is(lottie_animation_override_slot(animation, R"({"hor_offset":{"p":{"k":[20,0]}}})"),
             "slot");
        lv_unlock();
        vesk_delay_ms(40);
        lv_lock();
        f.eq(first_column(animation->canvas_buf, kBarWidth, 0, kRed), 20, "moved by the slot");
        f.is(!lottie_animation_override_slot(animation, "not json"), "invalid slot");
        lottie_animation_free(animation);
        lv_unlock();
    });
    f.report();
}

// A thread holding the GUI lock for 100 ms makes the frames drop; then the widget shows the
// frame that is current. Freeing the widget with the lock held returns.
TEST(LottieAnimation, LockHeldDropsFramesAndFreeUnderTheLock) {
    static Findings f;
    static uint8_t before[kFrameSize];
    static std::atomic<bool> held;
    f = {};
    held = false;
    with_lottie([](World& w) {
        render_references();
        lv_lock();
        static LottieAnimation* animation;
        animation = lottie_animation_alloc(w.screen);
        lottie_animation_set_source(animation, "/ext/lottie/bar_41x16.json");
        lv_unlock();
        vesk_delay_ms(100);
        static auto hold = [] {
            lv_lock();
            memcpy(before, animation->canvas_buf, kFrameSize);
            held = true;
            vesk_delay_ms(100);
            f.is(memcmp(before, animation->canvas_buf, kFrameSize) == 0,
                 "no frame reaches the widget while the lock is held");
            lv_unlock();
        };
        VeskThread* holder = storage_test::start_thread("Holder", "test", &hold);
        while (!held) vesk_delay_ms(1);
        const int frame_held = frame_of(before);
        f.is(frame_held >= 0, "a whole frame before the hold");
        f.is(storage_test::join_within(holder, 1000), "holder done");
        vesk_delay_ms(40);
        lv_lock();
        // About 140 ms (4 frames) later, whatever the lock cost.
        const int now = frame_of(animation->canvas_buf);
        f.is(now >= 0, "the widget shows a whole frame");
        f.is(now >= frame_held + 3, "the current frame, not a stale one");
        lottie_animation_free(animation);
        lv_unlock();

        // Freed while the lock is held and frames wait for it, many times.
        for (int i = 0; i < 20; i++) {
            lv_lock();
            animation = lottie_animation_alloc(w.screen);
            lottie_animation_set_source(animation, "/ext/lottie/bar_41x16.json");
            lv_unlock();
            vesk_delay_ms(static_cast<uint32_t>(i * 7 % 40));
            lv_lock();
            vesk_delay_ms(50);
            lottie_animation_free(animation);
            lv_unlock();
        }
    });
    f.report();
}

}  // namespace
