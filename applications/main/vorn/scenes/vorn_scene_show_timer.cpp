// The ShowTimer scene, entered when the timer service asks for the timer: back to the Timer
// scene when it is in the stack, otherwise the Timer scene takes this one's place.
#include "../vorn_app_i.h"
#include "vorn_scenes.h"

namespace {

void show_timer_enter(void* context) {
    auto* app = static_cast<VornApp*>(context);
    vorn_prepare_transition(app, VornTransitionTypeAutomatic);
    if (scene_manager_search_and_switch_to_previous_scene(app->scene_manager,
                                                          VornAppSceneIdTimer)) {
        return;
    }
    vorn_show_timer_card(app);
    scene_manager_replace_current_scene(app->scene_manager, VornAppSceneIdTimer);
}

void show_timer_exit(void*) {}

bool show_timer_event(const SceneManagerEvent*, void*) {
    return true;
}

}  // namespace

const Scene vorn_scene_show_timer = {show_timer_enter, show_timer_exit, show_timer_event, 0};
