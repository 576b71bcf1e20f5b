// The SetupTimer scene: the slot's timer mode and lengths as the same value list on the front and
// on the back. Both lists get every key, so they move in step; only the front "Mode" reports, and
// a change of mode shows that mode's items and starts them again from their start values.
#include "../vorn_app_i.h"
#include "vorn_scenes.h"

namespace {

constexpr size_t kFront = 0;
constexpr size_t kContainers = 2;

VornSceneSetupTimer* setup_timer_data(VornApp* app) {
    return static_cast<VornSceneSetupTimer*>(
        scene_manager_get_scene_data(app->scene_manager, VornAppSceneIdSetupTimer));
}

// In "Gui": the front "Mode" changed.
void on_front_mode(VarItem*, void* context) {
    vorn_post_custom_event_from_gui(static_cast<VornApp*>(context), VarItemListIdMode);
}

void build_list(VornApp* app, VarItemListContainer* container, lv_obj_t* parent, bool reports) {
    container->list = var_item_list_alloc(parent);
    VarItemList* list = container->list;
    VarItem** items = container->items;
    items[VarItemListIdMode] =
        var_item_list_add_selector(list, "Mode", nullptr, vorn_timer_get_mode_names(),
                                   VornTimerModeMax, reports ? on_front_mode : nullptr, app);
    items[VarItemListIdTime] =
        var_item_list_add_timebox(list, "Time", kVornSetupTimeMin, kVornSetupTimeMax,
                                  kVornSetupMinutesStep, nullptr, nullptr);
    items[VarItemListIdWork] =
        var_item_list_add_timebox(list, "Work", kVornSetupTimeMin, kVornSetupIntervalMax,
                                  kVornSetupMinutesStep, nullptr, nullptr);
    items[VarItemListIdRest] =
        var_item_list_add_timebox(list, "Rest", kVornSetupTimeMin, kVornSetupIntervalMax,
                                  kVornSetupMinutesStep, nullptr, nullptr);
    items[VarItemListIdCycles] = var_item_list_add_spinbox(
        list, "Cycles", nullptr, kVornSetupCyclesMin, kVornSetupCyclesMax, 1, nullptr, nullptr);
    items[VarItemListIdAutostart] = var_item_list_add_switch(list, "Autostart", nullptr, nullptr);
    items[VarItemListIdShowWork] =
        var_item_list_add_switch(list, "Show work\nphase only", nullptr, nullptr);
    items[VarItemListIdDemoMode] = var_item_list_add_switch(list, "Demo mode", nullptr, nullptr);
}

// Under the GUI lock: both lists show the values and the mode's items.
void show_values(VornSceneSetupTimer* scene, const VornSetupTimerValues* values) {
    const uint32_t visible = vorn_setup_timer_visible_items(
        static_cast<VornTimerMode>(values->values[VarItemListIdMode]), vorn_is_debug_enabled());
    for (VarItemListContainer& container : scene->containers) {
        for (uint32_t id = 0; id < VarItemListIdMax; id++) {
            VarItem* item = container.items[id];
            var_item_set_value(item, values->values[id]);
            if (visible & (1u << id)) {
                lv_obj_remove_flag(&item->base, LV_OBJ_FLAG_HIDDEN);
            } else {
                lv_obj_add_flag(&item->base, LV_OBJ_FLAG_HIDDEN);
            }
        }
    }
}

void read_slot(VornApp* app, VornTimerPreset* preset, VornSetupTimerSlot* slot) {
    vorn_get_timer_preset(app, preset);
    slot->timer_config = preset->timer_config;
    slot->is_show_work_only_enabled = preset->app_config.is_show_work_only_enabled;
    slot->is_demo_mode_enabled = preset->is_demo_mode_enabled;
}

void setup_timer_enter(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneSetupTimer* scene = setup_timer_data(app);
    VornTimerPreset preset;
    VornSetupTimerSlot slot;
    read_slot(app, &preset, &slot);
    VornSetupTimerValues values;
    vorn_setup_timer_values_read(&values, &slot);

    gui_lock(app->gui);
    build_list(app, &scene->containers[kFront], &app->front_window->base, true);
    build_list(app, &scene->containers[1], &app->back_window->base, false);
    show_values(scene, &values);
    gui_unlock(app->gui);
    vorn_start_transition(app);
}

// A new mode: its items, every other value from the start.
void change_mode(VornApp* app, VornSceneSetupTimer* scene) {
    gui_lock(app->gui);
    VornSetupTimerValues values;
    vorn_setup_timer_values_reset(
        &values, static_cast<VornTimerMode>(
                     var_item_get_value(scene->containers[kFront].items[VarItemListIdMode])));
    show_values(scene, &values);
    gui_unlock(app->gui);
}

bool setup_timer_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<VornApp*>(context);
    if (vorn_setup_scene_event(app, event)) return true;
    if (event->type == SceneManagerEventTypeCustom && event->event == VarItemListIdMode) {
        change_mode(app, setup_timer_data(app));
        return true;
    }
    return false;
}

// The front list's values go into the slot, unless the timer service asked to show the timer
// (then a run has come in and the edits are dropped).
void store_values(VornApp* app, VornSceneSetupTimer* scene) {
    VornTimerPreset preset;
    VornSetupTimerSlot slot;
    read_slot(app, &preset, &slot);
    VornSetupTimerValues values;
    gui_lock(app->gui);
    for (uint32_t id = 0; id < VarItemListIdMax; id++) {
        values.values[id] = var_item_get_value(scene->containers[kFront].items[id]);
    }
    gui_unlock(app->gui);
    vorn_setup_timer_values_write(&values, &slot);
    preset.timer_config = slot.timer_config;
    preset.app_config.is_show_work_only_enabled = slot.is_show_work_only_enabled;
    preset.is_demo_mode_enabled = slot.is_demo_mode_enabled;
    vorn_set_timer_preset(app, &preset);
}

void setup_timer_exit(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneSetupTimer* scene = setup_timer_data(app);
    if (!app->show_timer_requested) store_values(app, scene);
    vorn_prepare_transition(app, VornTransitionTypeDefault);
    gui_lock(app->gui);
    for (size_t i = 0; i < kContainers; i++) var_item_list_free(scene->containers[i].list);
    gui_unlock(app->gui);
    *scene = {};
}

}  // namespace

const Scene vorn_scene_setup_timer = {setup_timer_enter, setup_timer_exit, setup_timer_event,
                                      sizeof(VornSceneSetupTimer)};
