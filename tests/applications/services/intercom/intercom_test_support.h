// Runs the intercom service against the co-processor's model on the simulated board: USART1 and
// the IRQ line between the firmware and the model, the kernel on its manual clock, and a host
// thread that moves time one tick at a time whenever both the board's event queue and the
// firmware are idle (so a DMA transfer under way never lets a time-out pass, and a stalled line
// lets time run as on the device). Long runs take the virtual clock instead, which board time
// shares: when everything waits, time jumps to the next time-out or the board's next event (a
// byte's end on the paced line), so a frame takes its line time and no more. The log is kept;
// events of the link are recorded.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <coproc_link.h>
#include <intercom.h>
#include <sim_events.h>
#include <sim_trace.h>
#include <usart_model.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>
#include <vesk_hal_clock.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_resources.h>
#include <vesk_hal_serial_control.h>

#include "board_test_support.h"
#include "firmware_test_support.h"
#include "hal_test_support.h"
#include "log_capture_support.h"

namespace intercom_test {

// What the model received from the device, per frame (model context).
struct Received {
    static constexpr size_t kMax = 4096;
    std::mutex mutex;
    uint8_t channel[kMax];
    uint16_t size[kMax];
    uint32_t first_word[kMax];
    size_t count = 0;

    void clear() {
        std::lock_guard lk(mutex);
        count = 0;
    }
    size_t frames() {
        std::lock_guard lk(mutex);
        return count;
    }
    static void on_frame(uint8_t ch, const uint8_t* data, size_t n, void* context) {
        auto* self = static_cast<Received*>(context);
        std::lock_guard lk(self->mutex);
        if (self->count >= kMax) return;
        uint32_t word = 0;
        memcpy(&word, data, n < 4 ? n : 4);
        self->channel[self->count] = ch;
        self->size[self->count] = static_cast<uint16_t>(n);
        self->first_word[self->count] = word;
        ++self->count;
    }
};

// What the firmware received and published, kept outside the system heap.
struct DeviceSide {
    static constexpr size_t kMax = 4096;
    std::atomic<size_t> frames{0};
    uint8_t channel[kMax];
    uint16_t size[kMax];
    uint32_t first_word[kMax];
    std::atomic<int> in_sync_events{0};
    std::atomic<int> out_of_sync_events{0};
    std::atomic<int> error_events{0};
    uint32_t error_ticks[8];
    char last_error[64];

    void clear() {
        frames = 0;
        in_sync_events = out_of_sync_events = error_events = 0;
        last_error[0] = 0;
    }
    static void on_rx(const uint8_t* data, size_t n, void* context) {
        auto* self = static_cast<DeviceSide*>(context);
        const size_t i = self->frames;
        if (i < kMax) {
            uint32_t word = 0;
            memcpy(&word, data, n < 4 ? n : 4);
            self->size[i] = static_cast<uint16_t>(n);
            self->first_word[i] = word;
        }
        self->frames = i + 1;
    }
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<DeviceSide*>(context);
        const auto* event = static_cast<const IntercomEvent*>(message);
        if (event->type == IntercomEventTypeSyncStateChanged) {
            (event->is_in_sync ? self->in_sync_events : self->out_of_sync_events)++;
        } else {
            const int n = self->error_events;
            if (n < 8) self->error_ticks[n] = vesk_get_tick();
            strncpy(self->last_error, event->message, sizeof self->last_error - 1);
            self->error_events = n + 1;
        }
    }
};

inline vesk_test::LogCapture g_log;
inline Received g_received;
inline DeviceSide g_device;
inline std::atomic<bool> g_clock_run{false};
inline pthread_t g_clock_thread;

// The host thread that moves time whenever the board and the firmware are idle.
inline bool line_busy() {
    const UsartModelLine line = usart_model_line(McuUsart1);
    return (line.wire > 0 && line.rts_ready) || (line.tx_fifo > 0 && line.cts);
}

// Asked to stop, it says so and moves time once more, which lets the body's last wait end.
inline std::atomic<bool> g_clock_done{false};
inline void* clock_main(void*) {
    for (;;) {
        sim_events_wait_idle(0);
        vesk_port_wait_idle();
        sim_events_wait_idle(0);
        vesk_port_wait_idle();
        // With pacing, bytes under way on the line are board time passing: no tick meanwhile
        // (bounded, for a line that stays busy).
        for (int i = 0; i < 10000 && usart_model_pacing() && line_busy(); ++i) sched_yield();
        const bool stop = !g_clock_run;
        if (stop) g_clock_done = true;
        vesk_port_advance(stop ? 3 : 1);
        if (stop) return nullptr;
    }
}

inline int32_t intercom_service(void*) {
    return intercom_srv(nullptr);
}

// Waits (in ticks of the firmware's clock) until `done()` or `limit_ms` have passed.
template <typename F>
bool wait_until(F done, uint32_t limit_ms) {
    const uint32_t start = vesk_get_tick();
    while (!done()) {
        if (vesk_get_tick() - start >= limit_ms) return false;
        vesk_delay_ms(1);
    }
    return true;
}

inline std::vector<std::string> log_lines_with(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& m : g_log.messages())
        if (m.find(text) != std::string::npos) out.push_back(m);
    return out;
}

enum class Clock : uint8_t {
    Manual,   // the host thread above moves it
    Virtual,  // jumps with board time
};
inline Clock g_clock = Clock::Manual;
// The body's thread: at the service's priority.
inline constexpr VeskThreadPriority kBodyPriority = VeskThreadPriorityNormal;

// Runs `body` in a firmware thread with the intercom service started and the model on the line
// (set up by `model_setup` on the host before the run: listening channels, faults). The body gets
// the intercom once its record exists, the link's events subscribed.
template <typename F>
void run_intercom(F&& body, void (*model_setup)(void) = nullptr, Clock clock = Clock::Manual) {
    using Callable = std::remove_reference_t<F>;
    static Callable* g_body;
    g_body = &body;
    g_clock = clock;
    g_log.size = 0;
    g_received.clear();
    g_device.clear();
    vesk_test::FirmwareConfig config;
    config.priority = kBodyPriority;
    config.clock = VeskPortClockManual;
    if (clock == Clock::Virtual) {
        config.clock = VeskPortClockVirtual;
        config.time_jump = sim_events_jump;
    }
    config.log_to_stderr = getenv("INTERCOM_TEST_LOG") != nullptr;
    config.before_scheduler = [] {
        mcu_host_power_on();
        board_host_power_on();
        vesk_test::hal_init_early_steps();
        vesk_hal_gpio_remove_int_callback(&gpio_917_irq);
        vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
        vesk_log_set_level(VeskLogLevelDebug);
    };
    if (const char* trace = getenv("INTERCOM_TEST_TRACE")) sim_trace_open(trace);
    coproc_link_start();
    coproc_link_set_receiver(Received::on_frame, &g_received);
    if (model_setup) model_setup();
    vesk_test::run_firmware(
        [] {
            vesk_hal_clock_init();
            vesk_hal_serial_control_init();
            if (g_clock == Clock::Manual) {
                g_clock_run = true;
                g_clock_done = false;
                pthread_create(&g_clock_thread, nullptr, clock_main, nullptr);
            }
            // The link's events are subscribed before its first handshake can end: until then
            // this thread is above the service and takes the processor when the record appears
            // (at the service's own priority it could wait while a quick handshake is made and
            // published, as one is on a slow host, where the echoes are in before they are read).
            vesk_thread_set_current_priority(VeskThreadPriorityHigh);
            VeskThread* service =
                vesk_thread_alloc_service("IntercomSrv", 2048, intercom_service, nullptr);
            vesk_thread_start(service);
            auto* intercom = static_cast<Intercom*>(vesk_record_open("intercom"));
            vesk_pubsub_subscribe(intercom_get_pubsub(intercom), DeviceSide::on_event, &g_device);
            vesk_thread_set_current_priority(kBodyPriority);
            (*g_body)(intercom);
            if (g_clock == Clock::Manual) {
                g_clock_run = false;
                while (!g_clock_done) vesk_delay_ms(1);
            }
        },
        config);
    if (clock == Clock::Manual) pthread_join(g_clock_thread, nullptr);
    coproc_link_stop();
    sim_trace_close();
}

// From a firmware thread: runs `f` on a host thread (model context) and waits for it.
template <typename F>
void on_model(F f) {
    board_test::on_host_thread(f);
}

}  // namespace intercom_test
