// The power test's texts; see power_test_texts.h.
#include "power_test_texts.h"

#include <string.h>

#include <bq25798.h>

namespace {

// Copies the raw status bytes into the charger's register view; the static_assert makes the copy
// fill it exactly.
Bq25798ChargerStatus status_of(const PowerInfo* info) {
    Bq25798ChargerStatus status;
    static_assert(sizeof status.data == sizeof info->debug.charger_status);
    memcpy(status.data, info->debug.charger_status, sizeof status.data);
    return status;
}

}  // namespace

const char* power_test_state_text(const PowerInfo* info) {
    // Without charging, the charger's state is never looked at.
    if (!info->is_charging) return "Idle";
    switch (status_of(info).chg_stat) {
        case Bq25798ChargerStatusChargeStatTrickle:
            return "Tr chrg";
        case Bq25798ChargerStatusChargeStatPre:
            return "Prechrg";
        case Bq25798ChargerStatusChargeStatFast:
            return "Fast chrg";
        case Bq25798ChargerStatusChargeStatTaper:
            return "Tap chrg";
        case Bq25798ChargerStatusChargeStatTopOff:
            return "TopOff chrg";
        default:
            // Any other charge state falls back to the full-charge flag.
            return info->is_full_charged ? "Chrgd" : "Chrg";
    }
}

const char* power_test_thermistor_suffix(const PowerInfo* info) {
    const Bq25798ChargerStatus status = status_of(info);
    const char* suffix = "";
    // Checks run in this order and a later match overwrites: warm and cold both set gives "-".
    if (status.ts_hot_stat) suffix = "H";
    if (status.ts_warm_stat) suffix = "W";
    if (status.ts_cool_stat) suffix = "C";
    if (status.ts_cold_stat) suffix = "-";
    return suffix;
}

void power_test_charger_flags(const PowerInfo* info, char letters[5]) {
    const Bq25798ChargerStatus status = status_of(info);
    // At most four letters plus the terminator, which fits the 5-byte array.
    size_t n = 0;
    if (status.treg_stat) letters[n++] = 'r';
    if (status.prechg_timer_stat) letters[n++] = 'p';
    if (status.trichg_timer_stat) letters[n++] = 't';
    if (status.chg_timer_stat) letters[n++] = 'c';
    letters[n] = '\0';
}
