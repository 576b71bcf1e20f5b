// The power service's thread: the charger's start-up, the refresh every second, the battery state
// machine, the charger's interrupt and the USB power delivery contracts. Log lines are tagged
// "Power".
//
// The battery's picture and its state move only on complete readings of a charger that answered
// at start: a charger that is absent is logged once and never read again, and a refresh whose
// status, fault or ADC read fails changes nothing, so neither can drive the battery into
// Critical (which ends in a power-off).
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>

#include <bq25798.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_i2c.h>
#include <vesk_hal_resources.h>

#include "power_i.h"

namespace {

// The tag on all of this service's log lines.
constexpr char kTag[] = "Power";
// The event loop's tick period, which runs refresh once a second.
constexpr uint32_t kRefreshMs = 1000;
// The input current limit used at start and whenever VBUS goes away, until a power delivery
// contract sets another.
constexpr uint32_t kUsbDefaultInputCurrentMa = 500;
// The starting charge current limit. It is written to the charger in configure_charger.
constexpr uint32_t kChargeCurrentStartMa = 1500;
// The charge voltage limit, written once at start-up.
constexpr uint32_t kChargeVoltageMv = 4200;
// A contract at this voltage, with more than one capability on offer, triggers a request for
// kPdSecondContractMv.
constexpr uint32_t kPdFirstContractMv = 5000;
constexpr uint32_t kPdSecondContractMv = 9000;
// The same bus as PowerChargerBus guards. Hold a ChargerBus for the whole time the charger is
// touched.
VeskHalI2cBusHandle* const kChargerBus = kPowerChargerBus;
using ChargerBus = PowerChargerBus;

struct InterruptFlagName {
    uint32_t flag;
    const char* name;
};
// Maps the charger's interrupt flag bits to names for the debug log. Each name begins with a tab
// so it indents under the flags line.
constexpr InterruptFlagName kInterruptFlagNames[] = {
    {Bq25798ChargerFlagVbusPresent, "\tVbus present"},
    {Bq25798ChargerFlagAC1Present, "\tAC1 present"},
    {Bq25798ChargerFlagAC2Present, "\tAC2 present"},
    {Bq25798ChargerFlagPowerGood, "\tPower good"},
    {Bq25798ChargerFlagPoorSrc, "\tPoor source"},
    {Bq25798ChargerFlagWd, "\tWatchdog"},
    {Bq25798ChargerFlagVindpmVotg, "\tVindpm Votg"},
    {Bq25798ChargerFlagIindpmIotg, "\tIindpm Iotg"},
    {Bq25798ChargerFlagBC12Done, "\tBC1.2 done"},
    {Bq25798ChargerFlagVbatPresent, "\tVbat present"},
    {Bq25798ChargerFlagThermReg, "\tThermal regulation"},
    {Bq25798ChargerFlagVbusStatus, "\tVbus status"},
    {Bq25798ChargerFlagICOStatus, "\tICO status"},
    {Bq25798ChargerFlagChargeStatus, "\tCharge status"},
    {Bq25798ChargerFlagTopOffTmr, "\tTop off timer"},
    {Bq25798ChargerFlagPreChgTmr, "\tPre charge timer"},
    {Bq25798ChargerFlagTrickleChgTmr, "\tTrickle charge timer"},
    {Bq25798ChargerFlagFastChgTmr, "\tFast charge timer"},
    {Bq25798ChargerFlagVsysMinReg, "\tVsys min regulation"},
    {Bq25798ChargerFlagAdcDone, "\tADC done"},
    {Bq25798ChargerFlagDpDmDone, "\tDP DM done"},
    {Bq25798ChargerFlagTsHot, "\tThermal shutdown"},
    {Bq25798ChargerFlagTsWarm, "\tThermal warm"},
    {Bq25798ChargerFlagTsCool, "\tThermal cool"},
    {Bq25798ChargerFlagTsCold, "\tThermal cold"},
    {Bq25798ChargerFlagVbatOtgLow, "\tVbat OTG low"},
};

// The event carries only its type. Subscribers read any details from the Power object.
void publish(Power* power, PowerEventType type) {
    const PowerEvent event = {type};
    vesk_pubsub_publish(power->event_pubsub, &event);
}

// Five charge states count as charging. Termination (a finished charge) and every other state
// count as not charging.
bool is_charging(uint8_t chg_stat) {
    switch (chg_stat) {
        case Bq25798ChargerStatusChargeStatTrickle:
        case Bq25798ChargerStatusChargeStatPre:
        case Bq25798ChargerStatusChargeStatFast:
        case Bq25798ChargerStatusChargeStatTaper:
        case Bq25798ChargerStatusChargeStatTopOff:
            return true;
        default:
            return false;
    }
}

// The charge states in which the charger really charges, or has finished: USB power delivery is
// negotiated only from then on.
bool is_charge_established(uint8_t chg_stat) {
    // Unlike is_charging, this leaves out Trickle and Pre and includes Termination.
    return chg_stat == Bq25798ChargerStatusChargeStatFast ||
           chg_stat == Bq25798ChargerStatusChargeStatTaper ||
           chg_stat == Bq25798ChargerStatusChargeStatTopOff ||
           chg_stat == Bq25798ChargerStatusChargeStatTermination;
}

PowerEventType start_event(PowerBatteryState state) {
    // Assumes the event list holds a Start and a Stop per battery state, alternating and in state
    // order. For example, state 2 maps to NormalStart + 4.
    return static_cast<PowerEventType>(PowerEventBatteryNormalStart + 2 * state);
}

PowerEventType stop_event(PowerBatteryState state) {
    return static_cast<PowerEventType>(PowerEventBatteryNormalStop + 2 * state);
}

void set_usb_connected(Power* power, bool connected) {
    // Publishes only on a change, so repeated reports of the same VBUS state are silent.
    if (power->state.usb_connected == connected) return;
    power->state.usb_connected = connected;
    publish(power, PowerEventUsbConnectionStateUpdate);
}

// ---- The refresh.

void update_battery_presence(Power* power, bool present) {
    // Acts only on edges: the flag changes and one event and one log line go out per change.
    if (present && !power->state.battery_ready) {
        power->state.battery_ready = true;
        publish(power, PowerEventBatteryPresent);
        vesk_log_print_format(VeskLogLevelInfo, kTag, "Battery is ready");
    } else if (!present && power->state.battery_ready) {
        power->state.battery_ready = false;
        publish(power, PowerEventBatteryNotPresent);
        vesk_log_print_format(VeskLogLevelInfo, kTag, "Battery is not present");
    }
}

void run_battery_state_machine(Power* power, float voltage_mv, bool charging) {
    const PowerBatteryState old_state = power->battery_state;
    // The previous state and the filtered voltage decide the next one.
    const PowerBatteryState new_state = power_battery_state_next(old_state, voltage_mv, charging);
    if (new_state == old_state) return;
    vesk_log_print_format(VeskLogLevelDebug, kTag, "Battery state transition: %s -> %s",
                          power_battery_state_name(old_state), power_battery_state_name(new_state));
    power->battery_state = new_state;
    // The old state's Stop is published before the new state's Start, so subscribers see the
    // transition in order.
    publish(power, stop_event(old_state));
    publish(power, start_event(new_state));
}

// Runs on every 1000 ms tick.
void refresh(void* context) {
    auto* power = static_cast<Power*>(context);
    // An absent charger is never read again after start-up.
    if (!power->state.charger_alive) return;
    Bq25798ChargerStatus status = {};
    Bq25798ChargerFault fault = {};
    Bq25798AdcValues adc = {};
    bool read = false;
    {
        ChargerBus bus;
        // The && stops at the first failed read, and the bus is held only for these three reads.
        read = bq25798_get_charger_status(kChargerBus, &status) &&
               bq25798_get_charger_fault(kChargerBus, &fault) &&
               bq25798_get_adc_values(kChargerBus, &adc);
    }
    // The driver has logged the failed read; the next refresh tries again.
    if (!read) return;
    // The shipping wait ends the refresh. Nothing here clears the flag, so if switching off fails,
    // the next refresh tries again.
    if (power->shipping_mode_wait && !status.vbus_present) {
        power_shipping_mode_enter(power);
        return;
    }
    PowerInfo* info = &power->info;
    // The raw status and fault bytes kept for `power info`'s status_raw and fault_raw lines.
    memcpy(info->debug.charger_status, status.data, sizeof status.data);
    memcpy(info->debug.charger_fault, fault.data, sizeof fault.data);

    update_battery_presence(power, status.vbat_present_stat);
    set_usb_connected(power, status.vbus_present);

    // Each reading is filtered against the previously stored filtered voltage. On the first
    // refresh that stored value is the 0 set in power_alloc.
    const float voltage_battery =
        power_battery_filter(info->voltage_battery, static_cast<float>(adc.bat_v));
    const bool charging = is_charging(status.chg_stat);
    if (charging != info->is_charging) {
        info->is_charging = charging;
        publish(power, PowerEventChargingStateUpdate);
    }
    // Set again on every refresh. It is true only in the Termination state, where is_charging is
    // false.
    info->is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;

    // The percent of the filtered voltage against the stored one, which is of the filtered
    // voltage too: a reading's noise alone does not announce a new charge.
    const uint8_t charge = power_get_battery_charge(voltage_battery, adc.bat_i, charging);
    if (charge != info->charge) {
        info->charge = charge;
        publish(power, PowerEventChargeAmountUpdate);
    }
    info->current_battery = adc.bat_i;
    // A negative USB current is stored as 0, so -20 mA reads as 0 mA.
    info->current_usb = adc.usb_i > 0 ? static_cast<uint32_t>(adc.usb_i) : 0;
    info->voltage_battery = voltage_battery;
    info->voltage_usb = static_cast<float>(adc.usb_v);
    info->temperature_charger = adc.temp_charger;
    info->temperature_battery = adc.temp_bat_pct;
    // The service's own settings are copied in so that one PowerInfo answers `power info`.
    info->charge_ilim_usb = power->input_current_limit;
    info->charge_ilim_battery = power->charger_current_limit;
    info->charge_enabled = power->charger_enabled;

    // The flag is set before power_usb_pd_start, so PD is started once, on the first refresh in an
    // established charge state.
    if (is_charge_established(status.chg_stat) && !power->state.pd_initialized) {
        vesk_log_print_format(VeskLogLevelInfo, kTag, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    // Runs last, after every info field has been refreshed.
    run_battery_state_machine(power, voltage_battery, charging);
}

// ---- The charger's interrupt.

void log_interrupt_flags(uint32_t flags) {
    // All flags go out as eight hex digits, then one line per set bit in table order.
    vesk_log_print_format(VeskLogLevelDebug, kTag, "Charger Interrupt flags: %08lX",
                          static_cast<unsigned long>(flags));
    for (const InterruptFlagName& name : kInterruptFlagNames) {
        if (flags & name.flag) vesk_log_print_format(VeskLogLevelDebug, kTag, "%s", name.name);
    }
}

// The line's falling edge (interrupt context): the loop takes it from the semaphore.
void on_charger_line(void* context) {
    // Interrupt context only releases the semaphore. The bus work happens later on the loop, in
    // on_charger_interrupt.
    vesk_semaphore_release(static_cast<Power*>(context)->gpio_semaphore);
}

void on_charger_interrupt(void* object, void* context) {
    auto* power = static_cast<Power*>(context);
    // A non-blocking take: when nothing has been released, the handler does nothing.
    if (vesk_semaphore_acquire(static_cast<VeskSemaphore*>(object), 0) != VeskStatusOk) return;
    if (!power->state.charger_alive) return;
    bool vbus_changed = false;
    bool vbus_present = false;
    {
        ChargerBus bus;
        uint32_t flags = 0;
        // When the flags read fails, flags stays 0 and the VBUS branch below is skipped.
        if (bq25798_get_charger_irq_flags(kChargerBus, &flags)) log_interrupt_flags(flags);
        Bq25798ChargerStatus status = {};
        const bool read = bq25798_get_charger_status(kChargerBus, &status);
        // Needs both a good status read and the VBUS-present flag set.
        if (read && (flags & Bq25798ChargerFlagVbusPresent)) {
            vbus_changed = true;
            vbus_present = status.vbus_present;
            // A contract belongs to the source it was made with: without VBUS the next source
            // starts at the USB default until its own contract raises the limit.
            if (!vbus_present) power->input_current_limit = kUsbDefaultInputCurrentMa;
            // The limit is written on both edges: the default after a removal, or the stored
            // limit, such as a contract's current, when VBUS appears.
            bq25798_set_input_current_limit(kChargerBus, power->input_current_limit);
        }
        bq25798_adc_enable(kChargerBus, true);
    }
    // Publishing happens after the bus guard has been released.
    if (vbus_changed) set_usb_connected(power, vbus_present);
}

// ---- Start-up.

void configure_charger(Power* power) {
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Initializing charger");
    ChargerBus bus;
    // If the charger fails here, charger_alive stays false for the whole run, and every later
    // charger access checks it first.
    power->state.charger_alive = bq25798_init(kChargerBus);
    if (!power->state.charger_alive) {
        vesk_log_print_format(VeskLogLevelError, kTag, "Charger is absent");
        return;
    }
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Charger is ready");
    // The current and voltage limits are written only after the reset and the configuration.
    bq25798_reset(kChargerBus);
    bq25798_set_cfg(kChargerBus);
    Bq25798ChargerStatus status = {};
    if (bq25798_get_charger_status(kChargerBus, &status)) {
        // Seeds the USB state without publishing. Battery presence, unlike in
        // update_battery_presence, is published either way.
        power->state.usb_connected = status.vbus_present;
        power->state.battery_ready = status.vbat_present_stat;
        if (power->state.battery_ready) {
            publish(power, PowerEventBatteryPresent);
            vesk_log_print_format(VeskLogLevelInfo, kTag, "Battery is present");
        } else {
            publish(power, PowerEventBatteryNotPresent);
            vesk_log_print_format(VeskLogLevelInfo, kTag, "Battery is not present");
        }
    }
    // Depends on power_alloc setting charger_current_limit before calling this.
    bq25798_set_charge_current_limit(kChargerBus, power->charger_current_limit);
    bq25798_set_charge_voltage_limit(kChargerBus, kChargeVoltageMv);
}

Power* power_alloc() {
    // Zero-filled, so every state flag starts false.
    auto* power = static_cast<Power*>(memmgr_calloc(1, sizeof(Power)));
    // Records the calling thread, which is the service's thread when called from power_srv_app.
    power->thread_id = vesk_thread_get_current_id();
    power->event_loop = vesk_event_loop_alloc();
    // Allocated before the GPIO callback is registered, because on_charger_line releases it.
    power->gpio_semaphore = vesk_semaphore_alloc(1, 0);
    power->message_queue = power_api_queue_alloc();
    power->event_pubsub = vesk_pubsub_alloc();
    power->input_current_limit = kUsbDefaultInputCurrentMa;
    power->charger_current_limit = kChargeCurrentStartMa;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    VeskMessageQueue* pd_queue = nullptr;
    // power_usb_pd_alloc fills pd_queue. Subscribing it makes PD messages run on this loop's
    // thread.
    power->usb_pd = power_usb_pd_alloc(power, &pd_queue);
    vesk_event_loop_subscribe_message_queue(power->event_loop, pd_queue, VeskEventLoopEventIn,
                                            power_usb_pd_msg_handler, power->usb_pd);
    power_api_subscribe(power);
    vesk_event_loop_tick_set(power->event_loop, kRefreshMs, refresh, power);

    vesk_log_print_format(VeskLogLevelInfo, kTag, "Configuring interrupt source");
    vesk_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore,
                                        VeskEventLoopEventIn, on_charger_interrupt, power);
    // Pulled up and triggered on the falling edge of the charger's interrupt line.
    vesk_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);
    vesk_hal_gpio_add_int_callback(&gpio_bq25798_irq, on_charger_line, power);

    // Called after the limits and all loop subscriptions are set.
    configure_charger(power);
    power->state.pd_initialized = false;
    power->info.voltage_battery = 0;
    // Called after configure_charger, so usb_connected already reflects VBUS.
    power_shipping_mode_start(power);
    return power;
}

}  // namespace

int32_t power_srv_app(void*) {
    Power* power = power_alloc();
    // The record is published only once the object is fully set up.
    vesk_record_create(RECORD_POWER, power);
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Running event loop");
    // The function never returns.
    for (;;) vesk_event_loop_run(power->event_loop);
}

// ---- The requests' operations.

void power_handle_charge_enable(Power* power, bool enable) {
    // Stored even without a charger, so `power info` reports the requested setting.
    power->charger_enabled = enable;
    if (!power->state.charger_alive) return;
    ChargerBus bus;
    bq25798_charge_enable(kChargerBus, enable);
}

void power_handle_set_charge_current(Power* power, uint32_t current_ma) {
    // Current above kPowerChargeCurrentMaxMa (1500 mA) fails the check.
    vesk_check(current_ma <= kPowerChargeCurrentMaxMa);
    power->charger_current_limit = current_ma;
    if (!power->state.charger_alive) return;
    ChargerBus bus;
    bq25798_set_charge_current_limit(kChargerBus, current_ma);
}

void power_handle_pd_request(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    // Requests are ignored until a battery is present and PD has been started by refresh.
    if (!power->state.battery_ready || !power->state.pd_initialized) return;
    power_usb_pd_request_power(power->usb_pd, voltage_mv, current_ma);
}

void power_handle_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma) {
    vesk_log_print_format(VeskLogLevelInfo, kTag, "USB PD Mode: %.3fV %.3fA",
                          static_cast<double>(voltage_mv) / 1000.0,
                          static_cast<double>(current_ma) / 1000.0);
    // Logs the new contract and the source's offers, then rebuilds pd_info from scratch.
    PowerUsbPdCapability caps = {};
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    const uint8_t count = caps.cap_number < kPowerPdCapsMax ? caps.cap_number : kPowerPdCapsMax;
    vesk_log_print_format(VeskLogLevelInfo, kTag, "PD Capabilities: %u (default %.3fA)",
                          static_cast<unsigned>(caps.cap_number),
                          static_cast<double>(caps.passive_mode_current) / 1000.0);
    PowerPdInfo* pd = &power->pd_info;
    // Cleared first, so entries past the new count never keep an older source's offers.
    memset(pd, 0, sizeof *pd);
    for (uint8_t i = 0; i < count; ++i) {
        const auto& cap = caps.cap[i];
        if (cap.is_fixed) {
            vesk_log_print_format(VeskLogLevelInfo, kTag, "[%u] fixed %.3fV %.3fA",
                                  static_cast<unsigned>(cap.pdo_id),
                                  static_cast<double>(cap.voltage_max) / 1000.0,
                                  static_cast<double>(cap.current_max) / 1000.0);
        } else {
            vesk_log_print_format(VeskLogLevelInfo, kTag, "[%u] PPS %.3f-%.3fV %.3fA",
                                  static_cast<unsigned>(cap.pdo_id),
                                  static_cast<double>(cap.voltage_min) / 1000.0,
                                  static_cast<double>(cap.voltage_max) / 1000.0,
                                  static_cast<double>(cap.current_max) / 1000.0);
        }
        pd->cap[i].voltage_min = cap.voltage_min;
        pd->cap[i].voltage_max = cap.voltage_max;
        pd->cap[i].current_max = cap.current_max;
        pd->cap[i].pdo_id = cap.pdo_id;
        pd->cap[i].is_fixed = cap.is_fixed;
    }
    // The clamped count is stored, while the log line above shows the raw number.
    pd->cap_number = count;
    pd->cc_line = caps.cc_line;
    pd->cap_id = caps.cap_id_current;
    pd->passive_mode_current = caps.passive_mode_current;
    pd->voltage_set = voltage_mv;
    pd->current_max = current_ma;
    // A first 5 V contract from a source with several offers asks for 9 V. The 9000 mV update that
    // follows fails this test, so the request is not repeated.
    if (voltage_mv == kPdFirstContractMv && caps.cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, kPdSecondContractMv, 0);
    }
    // Stored even without a charger. on_charger_interrupt writes it back when VBUS returns and
    // resets it to 500 mA when VBUS goes.
    power->input_current_limit = current_ma;
    if (!power->state.charger_alive) return;
    ChargerBus bus;
    bq25798_set_input_current_limit(kChargerBus, current_ma);
}
