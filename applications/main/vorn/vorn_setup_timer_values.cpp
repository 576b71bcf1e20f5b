// The timer set-up's values and their visibility by mode.
#include "vorn_setup_timer_values.h"

namespace {

constexpr uint32_t kMsPerMinute = 60000;

// An item's mask within the visibility word; the eight ids 0 to 7 fit in its low byte.
constexpr uint32_t bit(VarItemListId id) {
    return 1u << id;
}

// The mode and "show work only" items are listed in every mode.
constexpr uint32_t kAlwaysShown = bit(VarItemListIdMode) | bit(VarItemListIdShowWork);

// A mode at or beyond VornTimerModeMax becomes Infinite, so a bad stored mode or list index still
// selects a known mode.
VornTimerMode known_mode(VornTimerMode mode) {
    return mode < VornTimerModeMax ? mode : VornTimerModeInfinite;
}

// Rounds down: 150000 ms gives 2 minutes, not 2.5.
int32_t minutes_of(uint32_t ms) {
    return static_cast<int32_t>(ms / kMsPerMinute);
}

// 25 minutes gives 1500000 ms.
uint32_t ms_of(int32_t minutes) {
    return static_cast<uint32_t>(minutes) * kMsPerMinute;
}

}  // namespace

uint32_t vorn_setup_timer_visible_items(VornTimerMode mode, bool is_debug_enabled) {
    uint32_t items = kAlwaysShown;
    // Infinite, and any mode known_mode folded into it, adds nothing beyond the items shown in
    // every mode. For example, Interval without debug sets bits 0, 2, 3, 4, 5 and 6, which is
    // 0x7D.
    switch (known_mode(mode)) {
        case VornTimerModeSimple:
            items |= bit(VarItemListIdTime);
            break;
        case VornTimerModeInterval:
            items |= bit(VarItemListIdWork) | bit(VarItemListIdRest) | bit(VarItemListIdCycles) |
                     bit(VarItemListIdAutostart);
            break;
        default:
            break;
    }
    if (is_debug_enabled) items |= bit(VarItemListIdDemoMode);
    return items;
}

// The initialiser follows VarItemListId order, so reordering the enum would move the start values
// to other items.
void vorn_setup_timer_values_reset(VornSetupTimerValues* values, VornTimerMode mode) {
    *values = {{static_cast<int32_t>(known_mode(mode)), 20, 20, 5, 3, 0, 0, 0}};
}

void vorn_setup_timer_values_read(VornSetupTimerValues* values, const VornSetupTimerSlot* slot) {
    const VornTimerConfig& config = slot->timer_config;
    // Resetting first leaves the items of the other modes at their start values, and the mode item
    // at the slot's mode after the unknown-mode fallback.
    vorn_setup_timer_values_reset(values, config.mode);
    int32_t* v = values->values;
    if (config.mode == VornTimerModeSimple) {
        v[VarItemListIdTime] = minutes_of(config.simple.total_time_ms);
    } else if (config.mode == VornTimerModeInterval) {
        v[VarItemListIdWork] = minutes_of(config.interval.work_time_ms);
        v[VarItemListIdRest] = minutes_of(config.interval.rest_time_ms);
        v[VarItemListIdCycles] = static_cast<int32_t>(config.interval.cycles_count);
        v[VarItemListIdAutostart] = config.interval.is_autostart_enabled ? 1 : 0;
    }
    v[VarItemListIdShowWork] = slot->is_show_work_only_enabled ? 1 : 0;
    v[VarItemListIdDemoMode] = slot->is_demo_mode_enabled ? 1 : 0;
}

void vorn_setup_timer_values_write(const VornSetupTimerValues* values, VornSetupTimerSlot* slot) {
    const int32_t* v = values->values;
    VornTimerConfig& config = slot->timer_config;
    // An out-of-range mode index is stored as Infinite, which writes no durations. The other
    // modes' fields keep whatever they held.
    config.mode = known_mode(static_cast<VornTimerMode>(v[VarItemListIdMode]));
    if (config.mode == VornTimerModeSimple) {
        config.simple.total_time_ms = ms_of(v[VarItemListIdTime]);
    } else if (config.mode == VornTimerModeInterval) {
        config.interval.work_time_ms = ms_of(v[VarItemListIdWork]);
        config.interval.rest_time_ms = ms_of(v[VarItemListIdRest]);
        config.interval.cycles_count = static_cast<uint32_t>(v[VarItemListIdCycles]);
        config.interval.is_autostart_enabled = v[VarItemListIdAutostart] != 0;
    }
    slot->is_show_work_only_enabled = v[VarItemListIdShowWork] != 0;
    slot->is_demo_mode_enabled = v[VarItemListIdDemoMode] != 0;
}
