// The scene manager: the scene stack, its transitions and the scenes' data blocks.
#include "scene_manager.h"

#include <stdlib.h>
#include <string.h>

#include <vesk/core/check.h>

// The scene array is kept by pointer, not copied, so it must outlive the manager. scene_data and
// scene_id_stack are owned by the manager, and scene_id_stack starts null from the calloc.
struct SceneManager {
    SceneArray scenes;
    SceneData* scene_data;  // one per scene, null for a scene without a block
    uint32_t scene_count;
    // The stack of scene ids, the last one current; it grows as needed and never shrinks.
    uint32_t* scene_id_stack;
    size_t stack_size;
    size_t stack_capacity;
    void* context;
};

namespace {

// No bounds check happens here. Ids come either from the stack, which holds only ids checked
// against scene_count before they were pushed or stored, or from callers that check them.
const Scene* scene_of(SceneManager* manager, uint32_t scene_id) {
    return manager->scenes[scene_id];
}

// Needs a non-empty stack. Each caller tests stack_size first or has just pushed an entry.
uint32_t top_id(SceneManager* manager) {
    return manager->scene_id_stack[manager->stack_size - 1];
}

void enter_top(SceneManager* manager) {
    scene_of(manager, top_id(manager))->enter_callback(manager->context);
}

void exit_top(SceneManager* manager) {
    scene_of(manager, top_id(manager))->exit_callback(manager->context);
}

// The stack holds 4 entries on first use and doubles each time it fills (4, 8, 16). realloc of the
// initial null pointer allocates fresh memory.
void push(SceneManager* manager, uint32_t scene_id) {
    if (manager->stack_size == manager->stack_capacity) {
        const size_t capacity = manager->stack_capacity == 0 ? 4 : manager->stack_capacity * 2;
        manager->scene_id_stack = static_cast<uint32_t*>(
            realloc(manager->scene_id_stack, capacity * sizeof manager->scene_id_stack[0]));
        vesk_check(manager->scene_id_stack);
        manager->stack_capacity = capacity;
    }
    manager->scene_id_stack[manager->stack_size++] = scene_id;
}

}  // namespace

SceneManager* scene_manager_alloc(SceneArray scenes, uint32_t scene_count, void* context) {
    vesk_check(scenes);
    vesk_check(scene_count > 0);
    auto* manager = static_cast<SceneManager*>(calloc(1, sizeof(SceneManager)));
    vesk_check(manager);
    manager->scenes = scenes;
    manager->scene_count = scene_count;
    manager->context = context;
    // Each block is made here, zero-filled, and stays until scene_manager_free. A scene with
    // data_size 0 keeps the null entry from this calloc.
    manager->scene_data = static_cast<SceneData*>(calloc(scene_count, sizeof(SceneData)));
    vesk_check(manager->scene_data);
    for (uint32_t id = 0; id < scene_count; id++) {
        const size_t size = scenes[id]->data_size;
        if (size == 0) continue;
        manager->scene_data[id] = calloc(1, size);
        vesk_check(manager->scene_data[id]);
    }
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    vesk_check(manager);
    // Only the top scene is exited; the scenes below it were already exited when they were
    // covered. free on the null entry of a scene without data does nothing.
    if (manager->stack_size > 0) exit_top(manager);
    manager->stack_size = 0;
    for (uint32_t id = 0; id < manager->scene_count; id++) free(manager->scene_data[id]);
    free(manager->scene_data);
    free(manager->scene_id_stack);
    free(manager);
}

uint32_t scene_manager_get_current_scene_id(SceneManager* manager) {
    vesk_check(manager);
    return manager->stack_size > 0 ? top_id(manager) : kSceneManagerNoScene;
}

SceneData scene_manager_get_scene_data(SceneManager* manager, uint32_t scene_id) {
    vesk_check(manager);
    // A scene may ask only for its own block while it is on top. Another id fails the check even
    // if that scene stands further down the stack.
    vesk_check(manager->stack_size > 0 && top_id(manager) == scene_id);
    return manager->scene_data[scene_id];
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    vesk_check(manager);
    vesk_check(scene_id < manager->scene_count);
    // The old scene exits before the new id is pushed, so during its exit callback it is still the
    // current scene.
    if (manager->stack_size > 0) exit_top(manager);
    push(manager, scene_id);
    enter_top(manager);
}

bool scene_manager_previous_scene(SceneManager* manager) {
    vesk_check(manager);
    if (manager->stack_size == 0) return false;
    exit_top(manager);
    // The popped scene is exited first. If it was the last entry, nothing is entered and false is
    // returned.
    manager->stack_size--;
    if (manager->stack_size == 0) return false;
    enter_top(manager);
    return true;
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event) {
    vesk_check(manager);
    if (manager->stack_size == 0) return false;
    const SceneManagerEvent custom = {SceneManagerEventTypeCustom, event};
    return scene_of(manager, top_id(manager))->event_callback(&custom, manager->context);
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    vesk_check(manager);
    if (manager->stack_size > 0) {
        const SceneManagerEvent back = {SceneManagerEventTypeBack, 0};
        // A scene that handles Back stays on top. Otherwise Back pops, which returns false when
        // the stack was already empty or has just become empty.
        if (scene_of(manager, top_id(manager))->event_callback(&back, manager->context)) {
            return true;
        }
    }
    return scene_manager_previous_scene(manager);
}

bool scene_manager_has_previous_scene(SceneManager* manager, uint32_t scene_id) {
    vesk_check(manager);
    vesk_check(scene_id < manager->scene_count);
    // From the entry below the top downwards.
    for (size_t i = manager->stack_size > 0 ? manager->stack_size - 1 : 0; i-- > 0;) {
        if (manager->scene_id_stack[i] == scene_id) return true;
    }
    return false;
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id) {
    vesk_check(manager);
    vesk_check(scene_id < manager->scene_count);
    for (size_t i = manager->stack_size > 0 ? manager->stack_size - 1 : 0; i-- > 0;) {
        if (manager->scene_id_stack[i] != scene_id) continue;
        // For stack [A, B, C] with A wanted, i is 0: C exits, B is dropped without a callback, and
        // A is entered again with its data block as it was.
        exit_top(manager);
        // The found entry stays; everything above it goes, and the same id is on top again.
        manager->stack_size = i + 1;
        enter_top(manager);
        return true;
    }
    return false;
}

bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id) {
    vesk_check(manager);
    vesk_check(scene_id < manager->scene_count);
    if (manager->stack_size == 0) return false;
    exit_top(manager);
    // The stack size stays the same, and the replaced scene's data block keeps its contents.
    manager->scene_id_stack[manager->stack_size - 1] = scene_id;
    enter_top(manager);
    return true;
}
