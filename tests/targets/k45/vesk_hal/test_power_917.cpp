// The co-processor's reset on the pin model: the pin trace shows the order of the reset pulse and
// the boot strap's hold, their lengths are measured on the kernel's virtual clock (board time, not
// the host's scheduling), and the co-processor's side, which samples the strap as reset rises,
// sees its ROM bootloader asked for only on the way into it.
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

// A delay of n ms waits n + 1 ticks (the tick under way is partly over): on the device between n
// and n + 1 ms, on the virtual clock exactly n + 1 ticks of 1000 us.
constexpr uint32_t kUsPerTick = 1000;
constexpr uint32_t kPulseUs = (20 + 1) * kUsPerTick;
constexpr uint32_t kHoldUs = (150 + 1) * kUsPerTick;

struct Event {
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
            out.push_back({pin + " " + std::to_string(number_after(line, "level"))});
        } else if (line.find("\"event\":\"mode\"") != std::string::npos) {
            out.push_back({pin + " " + text_after(line, "mode")});
        }
    }
    return out;
}

// The co-processor's side: its reset input has a pull-up of its own, and it samples the strap at
// each rising edge of its reset. With the run-time clock (the tick count's time on the virtual
// clock) at the firmware's edges of the reset and at the return of the call.
struct StrapSamples {
    int count = 0;
    bool strap_high = false;
    uint32_t fall_us = 0, rise_us = 0, returned_us = 0;
};
StrapSamples g_samples;

void on_reset_edge(const GpioModelEdge* edge, void*) {
    if (strcmp(edge->by, "firmware") != 0) return;
    (edge->level ? g_samples.rise_us : g_samples.fall_us) = vesk_port_run_time_counter();
    if (!edge->level) return;
    ++g_samples.count;
    g_samples.strap_high = gpio_model_level(kStrap);
}

std::vector<Event> reset_917(bool to_dfu) {
    TraceFile trace;
    trace.start();
    g_samples = {};
    const GpioModelSubscription sub = gpio_model_subscribe(kReset, on_reset_edge, nullptr);
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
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
            vesk_hal_power_reset_917(dfu);
            g_samples.returned_us = vesk_port_run_time_counter();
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
    EXPECT_EQ(g_samples.rise_us - g_samples.fall_us, kPulseUs);
    EXPECT_EQ(g_samples.returned_us - g_samples.rise_us, kHoldUs) << "the pins analog after it";
    EXPECT_EQ(g_samples.count, 1);
    EXPECT_FALSE(g_samples.strap_high) << "the co-processor saw its bootloader asked for";
}

// A plain reset: the strap stays high, the pins go back to analog right after the pulse.
TEST(PowerReset917, PlainReset) {
    const std::vector<Event> events = reset_917(false);
    ASSERT_EQ(whats(events),
              (std::vector<std::string>{"PA4 1", "PC7 output", "PC7 1", "PA4 output", "PA4 0",
                                        "PA4 1", "PC7 analog", "PA4 analog"}));
    EXPECT_EQ(g_samples.rise_us - g_samples.fall_us, kPulseUs);
    EXPECT_EQ(g_samples.returned_us, g_samples.rise_us) << "no hold";
    EXPECT_EQ(g_samples.count, 1);
    EXPECT_TRUE(g_samples.strap_high);
}
