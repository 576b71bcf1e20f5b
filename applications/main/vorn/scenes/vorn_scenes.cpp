// The scene table in VornAppSceneId order.
#include "../vorn_app_i.h"
#include "vorn_scenes.h"

// The positions must match VornAppSceneId, from Start at 0 to ShowTimer at 11, because each id
// indexes this table.
const Scene* const vorn_scenes[VornAppSceneIdMax] = {
    &vorn_scene_start,
    &vorn_scene_overview,
    &vorn_scene_timer,
    &vorn_scene_next,
    &vorn_scene_progress,
    &vorn_scene_ending,
    &vorn_scene_finish,
    &vorn_scene_setup,
    &vorn_scene_setup_timer,
    &vorn_scene_setup_theme,
    &vorn_scene_setup_smart_home,
    &vorn_scene_show_timer,
};
