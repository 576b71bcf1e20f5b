// The scene manager: the screens of an application as a stack of scenes.
//
// Each scene is a constant descriptor of three callbacks and the size of a private data block;
// the application lists its scenes in an array indexed by scene id. Going to a scene pushes it,
// going back pops it, and custom events from the application's event loop go to the scene on
// top. The manager holds no lock and is used only from its application's thread: another thread
// that needs a scene's data is given a pointer to it that the scene took when it was entered.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The current scene id of an empty stack.
constexpr uint32_t kSceneManagerNoScene = 0xFFFFFFFF;

typedef enum : uint8_t {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2,  // sent by applications, never by the manager
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event;
} SceneManagerEvent;

typedef void (*SceneEnterCallback)(void* context);
typedef void (*SceneExitCallback)(void* context);
// True when the scene handled the event.
typedef bool (*SceneEventCallback)(const SceneManagerEvent* event, void* context);

typedef struct {
    SceneEnterCallback enter_callback;  // the scene became the top of the stack
    SceneExitCallback exit_callback;    // it stopped being the top, or the manager is freed
    SceneEventCallback event_callback;
    size_t data_size;  // bytes of the scene's private data block; 0: none
} Scene;

// Indexed by scene id.
typedef const Scene* const* SceneArray;

typedef void* SceneData;

typedef struct SceneManager SceneManager;

// A manager over `scene_count` scenes (not copied): every scene's data block exists, zero-filled,
// from here until the manager is freed, and keeps its contents across visits of the scene. The
// stack starts empty; no scene is entered.
SceneManager* scene_manager_alloc(SceneArray scenes, uint32_t scene_count, void* context);
// Exits the current scene (no other), then frees the data blocks and the manager.
void scene_manager_free(SceneManager* manager);

// The scene on top, or kSceneManagerNoScene.
uint32_t scene_manager_get_current_scene_id(SceneManager* manager);
// The data block of the current scene, which `scene_id` must be; null for a scene without one.
SceneData scene_manager_get_scene_data(SceneManager* manager, uint32_t scene_id);

// Exits the current scene (if any), pushes the scene and enters it. A scene may stand on the
// stack more than once.
void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);
// Exits and pops the current scene and enters the one below; false when the stack was empty
// (nothing is called) or is empty now.
bool scene_manager_previous_scene(SceneManager* manager);
// The current scene's answer to a custom event; false with an empty stack.
bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t event);
// Offers Back to the current scene; when it does not handle it (or the stack is empty), goes to
// the previous scene and returns what that returns.
bool scene_manager_handle_back_event(SceneManager* manager);
// Whether the scene stands on the stack below the top entry.
bool scene_manager_has_previous_scene(SceneManager* manager, uint32_t scene_id);
// Goes back to the nearest entry of the scene below the top: the current scene is exited, the
// entries above the found one are dropped without callbacks and the found scene is entered.
// False, with nothing changed, when the scene is not below the top.
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id);
// Exits the current scene, puts the scene in its place and enters it; false with an empty stack.
bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id);
