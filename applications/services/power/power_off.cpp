// The power service's endings, in its thread: power-off through the charger's ship FET, the six
// reboot modes, and the shipping mode armed by the backup-SRAM flag.
//
// Storage is shut down before anything that ends the run, so every file open for writing is
// synced first. A power-off whose switch write fails leaves the device running: the failure is
// logged, storage takes requests again and the caller learns that nothing happened.
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include <bq25798.h>
#include <storage.h>
#include <vesk_hal.h>
#include <vesk_hal_cortex.h>
#include <vesk_hal_nvm.h>
#include <vesk_hal_power.h>

#include "power_i.h"

namespace {

constexpr char kTag[] = "Power";
// How long a hardware reset through the charger may take before it counts as failed.
constexpr uint32_t kHardwareResetWaitMs = 100;

void storage_shutdown() {
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    storage_common_shutdown(storage);
    vesk_record_close(RECORD_STORAGE);
}

void storage_resume() {
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    storage_common_resume(storage);
    vesk_record_close(RECORD_STORAGE);
}

// The charger's power switch; false when the charger is absent or the write failed.
bool charger_power_switch(Power* power, Bq25798PowerSwitch mode) {
    if (!power->state.charger_alive) return false;
    PowerChargerBus bus;
    return bq25798_power_switch(kPowerChargerBus, mode);
}

}  // namespace

bool power_switch_off(Power* power) {
    storage_shutdown();
    if (charger_power_switch(power, Bq25798PowerOff)) return true;
    vesk_log_print_format(VeskLogLevelError, kTag,
                          "Power off failed: the charger's ship switch was not set");
    storage_resume();
    return false;
}

bool power_handle_off(Power* power) {
    if (power->state.usb_connected) return false;
    return power_switch_off(power);
}

void power_handle_reboot(Power* power, PowerRebootMode mode) {
    switch (mode) {
        case PowerRebootHardware:
            storage_shutdown();
            (void)charger_power_switch(power, Bq25798PowerReset);
            vesk_delay_ms(kHardwareResetWaitMs);
            vesk_crash("Should never happen");
        case PowerRebootNormal:
            vesk_hal_power_reset_917(false);
            storage_shutdown();
            vesk_hal_power_reset();
        case PowerRebootNormalU5:
            storage_shutdown();
            vesk_hal_power_reset();
        case PowerRebootNormal917:
            vesk_hal_power_reset_917(false);
            return;
        case PowerRebootDfuU5:
            storage_shutdown();
            vesk_hal_deinit_early();
            vesk_hal_cortex_jump(VeskHalCortexJumpDFU);
        case PowerRebootDfu917:
            vesk_hal_power_reset_917(true);
            return;
    }
    vesk_crash("Unknown reboot mode");
}

void power_shipping_mode_start(Power* power) {
    if (!vesk_hal_nvm_is_flag_set(VeskHalNvmFlagRebootIntoShippingMode)) return;
    vesk_hal_nvm_reset_flag(VeskHalNvmFlagRebootIntoShippingMode);
    power->shipping_mode_wait = true;
    if (power->state.usb_connected) {
        vesk_log_print_format(VeskLogLevelInfo, kTag,
                              "Awaiting for USB to be disconnected to enter shipping mode...");
        return;
    }
    power_shipping_mode_enter(power);
}

void power_shipping_mode_enter(Power* power) {
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Entering shipping mode...");
    (void)power_switch_off(power);
}
