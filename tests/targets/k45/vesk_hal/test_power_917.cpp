// The co-processor's reset on the pin model, in real time: the pin trace shows the reset pulse and
// the boot strap's hold with their lengths, and the co-processor's side, which samples the strap
// as reset rises, sees its ROM bootloader asked for only on the way into it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gpio_model.h>
#include <vesk_hal_power.h>
#include <vesk_hal_resources.h>

#include "board_test_support.h"
#include "firmware_test_support.h"

using namespace board_test;

namespace {

constexpr GpioModelPin kReset = gpio_model_pin('A', 4);
constexpr GpioModelPin kStrap = gpio_model_pin('C', 7);

// The host schedules the firmware's threads late now and then; a wait is never shorter than asked.
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kLateness = 15 * kMs;

struct Event {
    uint64_t t_ns;
    std::string what;  // "PA4 0", "PC7 1", "PA4 analog", ...
};

uint64_t number_after(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    return at == std::string::npos ? 0 : strtoull(line.c_str() + at + key.size() + 3, nullptr, 10);
}

std::string text_after(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":\"");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 4;
    return line.substr(start, line.find('"', start) - start);
}

// The trace's edges and mode changes of the two pins, in order.
std::vector<Event> pin_events(const TraceFile& trace) {
    std::vector<Event> out;
    for (const std::string& line : trace.lines()) {
        if (line.find("\"model\":\"gpio\"") == std::string::npos) continue;
        const std::string pin = text_after(line, "pin");
        if (pin != "PA4" && pin != "PC7") continue;
        if (line.find("\"event\":\"edge\"") != std::string::npos) {
            out.push_back({number_after(line, "t_ns"),
                           pin + " " + std::to_string(number_after(line, "level"))});
        } else if (line.find("\"event\":\"mode\"") != std::string::npos) {
            out.push_back({number_after(line, "t_ns"), pin + " " + text_after(line, "mode")});
        }
    }
    return out;
}

// The co-processor's side: its reset input has a pull-up of its own, and it samples the strap at
// each rising edge of its reset.
struct StrapSamples {
    int count = 0;
    bool strap_high = false;
};
StrapSamples g_samples;

void on_reset_edge(const GpioModelEdge* edge, void*) {
    if (!edge->level || strcmp(edge->by, "firmware") != 0) return;
    ++g_samples.count;
    g_samples.strap_high = gpio_model_level(kStrap);
}

std::vector<Event> reset_917(bool to_dfu) {
    TraceFile trace;
    trace.start();
    g_samples = {};
    const GpioModelSubscription sub = gpio_model_subscribe(kReset, on_reset_edge, nullptr);
    vesk_test::FirmwareConfig config;
    config.clock = VeskPortClockWall;
    config.log_to_stderr = false;
    config.before_scheduler = [] {
        mcu_host_power_on();
        on_host_thread([] {
            gpio_model_drive(gpio_model_add_driver("coproc"), kReset, GpioModelDrivePullUp);
        });
        vesk_hal_resources_init_early();
    };
    static bool dfu;
    dfu = to_dfu;
    vesk_test::run_firmware(
        [] {
            // The wall-clock tick counts from the kernel's start: the ticks that the set-up before
            // the scheduler took come in a burst at first, and a delay asked for then would end
            // early in real time. Once they are in, a tick is a millisecond of board time.
            vesk_delay_ms(10);
            vesk_hal_power_reset_917(dfu);
        },
        config);
    gpio_model_unsubscribe(sub);
    sim_trace_close();
    return pin_events(trace);
}

std::vector<std::string> whats(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(e.what);
    return out;
}

}  // namespace

// Into the ROM bootloader: the strap low, a 20 ms reset pulse, 150 ms more, then both analog.
TEST(PowerReset917, IntoTheBootloader) {
    const std::vector<Event> events = reset_917(true);
    ASSERT_EQ(whats(events),
              (std::vector<std::string>{"PA4 1", "PC7 output", "PC7 1", "PA4 output", "PC7 0",
                                        "PA4 0", "PA4 1", "PC7 analog", "PA4 analog"}))
        << "the co-processor's pull-up lifts its reset first";
    const uint64_t pulse = events[6].t_ns - events[5].t_ns;
    const uint64_t hold = events[7].t_ns - events[6].t_ns;
    EXPECT_GE(pulse, 20 * kMs);
    EXPECT_LT(pulse, 20 * kMs + kLateness);
    EXPECT_GE(hold, 150 * kMs);
    EXPECT_LT(hold, 150 * kMs + kLateness);
    EXPECT_EQ(g_samples.count, 1);
    EXPECT_FALSE(g_samples.strap_high) << "the co-processor saw its bootloader asked for";
}

// A plain reset: the strap stays high, the pins go back to analog right after the pulse.
TEST(PowerReset917, PlainReset) {
    const std::vector<Event> events = reset_917(false);
    ASSERT_EQ(whats(events),
              (std::vector<std::string>{"PA4 1", "PC7 output", "PC7 1", "PA4 output", "PA4 0",
                                        "PA4 1", "PC7 analog", "PA4 analog"}));
    const uint64_t pulse = events[5].t_ns - events[4].t_ns;
    EXPECT_GE(pulse, 20 * kMs);
    EXPECT_LT(pulse, 20 * kMs + kLateness);
    EXPECT_LT(events[6].t_ns - events[5].t_ns, kLateness) << "no hold";
    EXPECT_EQ(g_samples.count, 1);
    EXPECT_TRUE(g_samples.strap_high);
}
