// The power service as the service table starts it (thread "PowerSrv") on the simulated board,
// for the service's and the command's suites: the BQ25798 model on I2C bus 1 with its INT line,
// its adapter and its battery, and the storage service beside it on the RAM card (the endings
// shut it down first). Time is the kernel's manual clock unless the options ask for the virtual
// one: a refresh is one second moved on by the body, with the charger's own clock moved on as
// far (its ADC converts in its time). The body runs below the service, so whatever the service
// does within a tick is done before the body goes on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <bq25798_model.h>
#include <gpdma_model.h>
#include <gpio_model.h>
#include <i2c_model.h>
#include <power.h>
#include <sim_events.h>
#include <storage.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>
#include <mcu/ucpd.h>
#include <vesk_hal_dma.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_nvm.h>
#include <vesk_hal_resources.h>

#include "board_test_support.h"
#include "hal_test_support.h"
#include "log_capture_support.h"
#include "storage_test_support.h"

namespace power_test {

inline constexpr uint64_t kMs = 1000000;
inline constexpr uint64_t kSecond = 1000 * kMs;
inline constexpr uint32_t kRefreshMs = 1000;

struct Options {
    uint32_t battery_mv = 3700;    // open circuit
    uint32_t load_ma = 0;          // the system's load (0: the battery's voltage reads as set)
    uint32_t nack_from_start = 0;  // the charger ignores that many transactions from the start
    bool usb_plugged = false;      // a DCP adapter on VBUS from the start
    bool shipping_flag = false;    // the backup-SRAM flag asks for the shipping mode
    // The virtual clock (board time jumping with it) instead of the manual one: for requests
    // that wait in the service's thread (the co-processor's reset pulse, the hardware reset's
    // wait), which the body cannot move on while it waits for them. The body then never calls
    // refresh().
    bool virtual_clock = false;
    int32_t battery_celsius = 25;  // the thermistor's
    int32_t die_celsius = 25;      // the charger's own
    uint16_t faults = 0;           // fault status bits (register 0x20 in 0-7, 0x21 in 8-15)
};

// What a run leaves for the checks after it, outside the system heap.
struct World {
    vesk_test::LogCapture log;
    PowerEventType events[256] = {};
    size_t event_count = 0;

    std::vector<PowerEventType> since(size_t first) const {
        return {events + first, events + event_count};
    }
    std::vector<PowerEventType> battery_states_since(size_t first) const {
        std::vector<PowerEventType> out;
        for (size_t i = first; i < event_count; ++i) {
            if (events[i] <= PowerEventBatteryCriticalStop) out.push_back(events[i]);
        }
        return out;
    }
    size_t count(PowerEventType type, size_t first = 0) const {
        size_t n = 0;
        for (size_t i = first; i < event_count; ++i) n += events[i] == type;
        return n;
    }
    size_t lines(const std::string& message) const {
        size_t n = 0;
        for (const std::string& m : log.messages()) n += m == message;
        return n;
    }
};

inline World* g_world = nullptr;
inline const Options* g_options = nullptr;

inline void on_event(const void* message, void*) {
    World* world = g_world;
    if (world->event_count < sizeof world->events / sizeof world->events[0]) {
        world->events[world->event_count++] = static_cast<const PowerEvent*>(message)->type;
    }
}

template <typename F>
void on_board(F f) {
    board_test::on_host_thread([&] {
        f();
        sim_events_wait_idle(kMs);
    });
}

// One refresh: the charger's clock and the kernel's move a second on.
inline void refresh() {
    on_board([] { bq25798_model_elapse(kSecond); });
    vesk_port_advance(kRefreshMs);
}

// Lets the interrupt that the board raised reach the service.
inline void settle() {
    vesk_port_advance(1);
}

inline PowerInfo info_of(Power* power) {
    PowerInfo info;
    power_get_info(power, &info);
    return info;
}

inline uint16_t model_reg16(uint8_t reg) {
    return static_cast<uint16_t>(bq25798_model_register(reg) << 8 |
                                 bq25798_model_register(reg + 1));
}

// The GPDMA channels the PD sink took (its requests are UCPD1's), found at a run's end: the
// allocator's table outlives the run in this process (on the device a reset clears it), so the
// next run gives them back first, or a suite in one process would run out of channels. Kept
// outside the system heap, which ends with the run.
struct SinkChannels {
    uint32_t channel[kMcuGpdmaChannelCount];
    size_t count;
};
inline SinkChannels g_sink_channels = {};

inline SinkChannels sink_channels() {
    SinkChannels out = {};
    for (uint32_t ch = 0; ch < kMcuGpdmaChannelCount; ++ch) {
        const GpdmaModelChannel c = gpdma_model_channel(ch);
        if (c.request_mode != McuGpdmaRequestSoftware &&
            (c.request == kMcuGpdmaRequestUcpd1Rx || c.request == kMcuGpdmaRequestUcpd1Tx))
            out.channel[out.count++] = ch;
    }
    return out;
}

// Runs `body(power)` with the service started as the table starts it, on a charger powered on
// with the options' battery, the log captured at debug level and every event recorded.
template <typename Body>
void with_power(World* world, const Options& options, Body&& body) {
    g_world = world;
    g_options = &options;
    vesk_test::FirmwareConfig config;  // the manual clock
    if (options.virtual_clock) {
        config.clock = VeskPortClockVirtual;
        config.time_jump = sim_events_jump;
    }
    config.priority = VeskThreadPriorityLow;
    config.appid = "power_srv";
    config.before_scheduler = [] {
        mcu_host_power_on();
        board_host_power_on();
        vesk_test::hal_init_early_steps();
    };
    vesk_test::run_firmware(
        [&] {
            vesk_hal_clock_init();
            vesk_test::print_on_host();
            // The interrupt slot as a reset leaves it (an earlier run in this process filled it).
            vesk_hal_gpio_remove_int_callback(&gpio_bq25798_irq);
            for (size_t i = 0; i < g_sink_channels.count; ++i)
                vesk_hal_dma_free_gpdma_channel(g_sink_channels.channel[i]);
            g_sink_channels = {};
            on_board([] {
                bq25798_model_set_battery_mv(g_options->battery_mv);
                bq25798_model_set_system_load_ma(g_options->load_ma);
                if (g_options->usb_plugged) bq25798_model_plug(Bq25798ModelSourceDcp);
                bq25798_model_set_battery_celsius(g_options->battery_celsius);
                bq25798_model_set_die_celsius(g_options->die_celsius);
                bq25798_model_set_faults(0xFFFF, false);
                if (g_options->faults != 0) bq25798_model_set_faults(g_options->faults, true);
                if (g_options->nack_from_start > 0) {
                    i2c_model_inject_nack(McuI2c1, 0x6B, I2cModelNackAddress,
                                          g_options->nack_from_start);
                }
            });
            vesk_log_add_handler({vesk_test::LogCapture::handler, &g_world->log});
            vesk_log_set_level(VeskLogLevelDebug);
            if (g_options->shipping_flag)
                vesk_hal_nvm_set_flag(VeskHalNvmFlagRebootIntoShippingMode);
            storage_test::Card card;
            storage_test::start_storage(&card);
            VeskThread* thread =
                vesk_thread_alloc_service("PowerSrv", 2048, power_srv_app, nullptr);
            vesk_thread_set_appid(thread, "power_srv");
            vesk_thread_start(thread);
            auto* power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
            vesk_pubsub_subscribe(power_get_pubsub(power), on_event, nullptr);
            body(power);
            g_sink_channels = sink_channels();
            vesk_record_close(RECORD_POWER);
            vesk_record_close(RECORD_STORAGE);
        },
        config);
}

// The co-processor's reset pin as its model sees it: the strap's level at the reset's end. A
// rise counts only after a fall: taking the pin over from analog may raise it first.
struct ResetPin {
    int falls = 0;
    int rises = 0;
    bool strap_at_rise = false;
};
inline ResetPin g_reset_pin;

inline void on_reset_pin(const GpioModelEdge* edge, void*) {
    if (!edge->level) {
        ++g_reset_pin.falls;
        return;
    }
    if (g_reset_pin.falls == 0) return;
    ++g_reset_pin.rises;
    g_reset_pin.strap_at_rise = gpio_model_level(gpio_model_pin('C', 7));
}

}  // namespace power_test
