// The scene table in VornAppSceneId order, and the stand-in of the set-up scenes still to come.
#include <vesk/core/log.h>

#include "../vorn_app_i.h"
#include "vorn_scenes.h"

namespace {

void not_built_enter(void* context) {
    auto* app = static_cast<VornApp*>(context);
    vesk_log_warn(
        kVornAppTag, "Scene %lu is not built yet",
        static_cast<unsigned long>(scene_manager_get_current_scene_id(app->scene_manager)));
    vorn_start_transition(app);
}

void not_built_exit(void* context) {
    vorn_prepare_transition(static_cast<VornApp*>(context), VornTransitionTypeDefault);
}

bool not_built_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<VornApp*>(context);
    if (event->type == SceneManagerEventTypeCustom &&
        event->event == VornCustomEventReturnToStart) {
        vorn_return_to_start_or_exit(app);
        return true;
    }
    return false;
}

}  // namespace

const Scene vorn_scene_not_built = {not_built_enter, not_built_exit, not_built_event, 0};

const Scene* const vorn_scenes[VornAppSceneIdMax] = {
    &vorn_scene_start,     &vorn_scene_overview,  &vorn_scene_timer,     &vorn_scene_next,
    &vorn_scene_progress,  &vorn_scene_ending,    &vorn_scene_finish,    &vorn_scene_not_built,
    &vorn_scene_not_built, &vorn_scene_not_built, &vorn_scene_not_built, &vorn_scene_show_timer,
};
