// Runs the GUI service as the service table starts it (thread "Gui", application id "gui") on
// the virtual clock, with the storage service over the RAM card, the doubles of the power and
// display services and the record "input_events" published by the test. The body runs below the
// service, so whatever it publishes is routed before it goes on.
#pragma once

#include <stdint.h>

#include <string>

#include <gui.h>
#include <input.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include "display_services_double.h"
#include "firmware_test_support.h"
#include "log_capture_support.h"
#include "power_double.h"
#include "storage_test_support.h"

namespace gui_test {

inline power_test::PowerDouble g_power_double;

struct GuiWorld {
    Gui* gui;
    VeskPubSub* input_events;
    storage_test::Card* card;
};

// Runs body(world) with the service started; the log of the run goes into `log`.
template <typename Body>
void with_gui(vesk_test::LogCapture* log, Body&& body) {
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.priority = VeskThreadPriorityLow;
    config.log_to_stderr = true;
    vesk_test::run_firmware(
        [&] {
            vesk_log_add_handler({vesk_test::LogCapture::handler, log});
            vesk_log_set_level(VeskLogLevelDebug);
            storage_test::Card card;
            storage_test::start_storage(&card);
            g_power_double = {};
            power_test::power_double_start(&g_power_double);
            display_doubles_start();
            VeskPubSub* input_events = vesk_pubsub_alloc();
            vesk_record_create(RECORD_INPUT_EVENTS, input_events);
            VeskThread* thread = vesk_thread_alloc_service("Gui", 8192, gui_srv, nullptr);
            vesk_thread_set_appid(thread, "gui");
            vesk_thread_start(thread);
            GuiWorld world{static_cast<Gui*>(vesk_record_open(RECORD_GUI)), input_events, &card};
            body(world);
            vesk_record_close(RECORD_GUI);
        },
        config);
}

// Waits (on the virtual clock, at most `ms`) until `done()` holds.
template <typename Done>
bool wait_until(Done done, uint32_t ms = 2000) {
    for (uint32_t waited = 0; waited < ms; waited += 8) {
        if (done()) return true;
        vesk_delay_ms(8);
    }
    return done();
}

// The log's text without its colour codes ("\x1b[...m").
inline std::string without_colours(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            while (i < text.size() && text[i] != 'm') ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

// A key event as the input service publishes it.
inline InputEvent key_event(InputKey key, InputType type, uint32_t sequence = 1) {
    InputEvent event{};
    event.key = key;
    event.type = type;
    event.sequence_number = sequence;
    return event;
}

}  // namespace gui_test
