// The timer set-up's values: the eight items of its list as numbers (the mode's index, minutes,
// cycles, switches 0 or 1), read from a slot's timer configuration and written back into one,
// which items each mode shows, and the values a change of mode starts from.
#pragma once

#include <stdint.h>

#include <vorn_timer_types.h>

typedef enum : uint32_t {
    VarItemListIdMode = 0,
    VarItemListIdTime = 1,
    VarItemListIdWork = 2,
    VarItemListIdRest = 3,
    VarItemListIdCycles = 4,
    VarItemListIdAutostart = 5,
    VarItemListIdShowWork = 6,
    VarItemListIdDemoMode = 7,
    VarItemListIdMax = 8,
} VarItemListId;

// What the list edits of a slot.
typedef struct {
    VornTimerConfig timer_config;
    bool is_show_work_only_enabled;
    bool is_demo_mode_enabled;
} VornSetupTimerSlot;

typedef struct {
    int32_t values[VarItemListIdMax];
} VornSetupTimerValues;

// The items' ranges: minutes in steps of 5, cycles in steps of 1.
inline constexpr int32_t kVornSetupTimeMin = 5;
inline constexpr int32_t kVornSetupTimeMax = 1440;
inline constexpr int32_t kVornSetupIntervalMax = 480;
inline constexpr int32_t kVornSetupMinutesStep = 5;
inline constexpr int32_t kVornSetupCyclesMin = 2;
inline constexpr int32_t kVornSetupCyclesMax = 35;

// The items shown in `mode` (bit 1 << VarItemListId); "Demo mode" only with the debug flag. An
// unset mode shows as Infinite.
uint32_t vorn_setup_timer_visible_items(VornTimerMode mode, bool is_debug_enabled);
// The mode kept, every other item at the start values: Time 20, Work 20, Rest 5, Cycles 3,
// switches off.
void vorn_setup_timer_values_reset(VornSetupTimerValues* values, VornTimerMode mode);
// The mode's own values from the slot (minutes rounded down); the others at the start values.
void vorn_setup_timer_values_read(VornSetupTimerValues* values, const VornSetupTimerSlot* slot);
// The mode and its values written into the slot (minutes as milliseconds); the configuration of
// the other modes is left as it was.
void vorn_setup_timer_values_write(const VornSetupTimerValues* values, VornSetupTimerSlot* slot);
