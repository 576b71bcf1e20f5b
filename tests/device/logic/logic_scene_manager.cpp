// The scene manager on the device: the enter and exit calls and the stacks of the operation
// sequences the application scenes rely on, and the scenes' data blocks across visits. Memory
// comes from the image's C allocator.
#include <string.h>

#include <scene_manager/scene_manager.h>

#include "logic_test.h"

namespace {

// Ids index kScenes; kSceneCount doubles as the out-of-range id in the crash check.
enum : uint32_t { P = 0, Q = 1, R = 2, kSceneCount = 3 };

// Each call as one number: 10 * scene + 1 for enter, + 2 for exit, + 3 for an event.
uint32_t calls[32];
// record stops at 32 entries, leaving call_count at 32 rather than writing past calls.
size_t call_count = 0;
// What each scene's on_event returns, by id; start clears it, so no scene handles events until a
// case sets its entry.
bool handles[kSceneCount] = {};

void record(uint32_t value) {
    if (call_count < sizeof calls / sizeof calls[0]) calls[call_count++] = value;
}

// Each id gets its own function pointer; the context argument goes unused.
template <uint32_t id>
void enter(void*) {
    record(10 * id + 1);
}

template <uint32_t id>
void exit_scene(void*) {
    record(10 * id + 2);
}

template <uint32_t id>
bool on_event(const SceneManagerEvent*, void*) {
    record(10 * id + 3);
    return handles[id];
}

// Q's 8 gives it the block read up to index 7 below; P, with 0, gets none.
const Scene kSceneP = {enter<P>, exit_scene<P>, on_event<P>, 0};
const Scene kSceneQ = {enter<Q>, exit_scene<Q>, on_event<Q>, 8};
const Scene kSceneR = {enter<R>, exit_scene<R>, on_event<R>, 0};
const Scene* const kScenes[kSceneCount] = {&kSceneP, &kSceneQ, &kSceneR};

SceneManager* start() {
    call_count = 0;
    memset(handles, 0, sizeof handles);
    return scene_manager_alloc(kScenes, kSceneCount, nullptr);
}

bool calls_are(std::initializer_list<uint32_t> expected) {
    if (expected.size() != call_count) return false;
    size_t i = 0;
    for (uint32_t value : expected) {
        if (calls[i++] != value) return false;
    }
    return true;
}

}  // namespace

LOGIC_CASE(SceneManager, BackThroughTwoScenes) {
    SceneManager* manager = start();
    scene_manager_next_scene(manager, P);
    scene_manager_next_scene(manager, Q);
    // Q's unhandled back (13) pops it: Q exits (12) and P, on top again, enters (1).
    LOGIC_EXPECT(scene_manager_handle_back_event(manager));
    // At the bottom P's back is unhandled too: P exits and false comes back with no scene left.
    LOGIC_EXPECT(!scene_manager_handle_back_event(manager));
    LOGIC_EXPECT_EQ(scene_manager_get_current_scene_id(manager), kSceneManagerNoScene);
    LOGIC_EXPECT(calls_are({1, 2, 11, 13, 12, 1, 3, 2}));
    scene_manager_free(manager);
}

LOGIC_CASE(SceneManager, SearchReplaceAndPrevious) {
    SceneManager* manager = start();
    for (uint32_t id : {P, Q, P, R}) scene_manager_next_scene(manager, id);
    // Only scenes below the top count, so R on top is not previous, while Q below is.
    LOGIC_EXPECT(!scene_manager_has_previous_scene(manager, R));
    LOGIC_EXPECT(scene_manager_has_previous_scene(manager, Q));
    call_count = 0;
    LOGIC_EXPECT(scene_manager_search_and_switch_to_previous_scene(manager, P));
    LOGIC_EXPECT(calls_are({22, 1}));  // only R exits; the upper P enters
    LOGIC_EXPECT(!scene_manager_search_and_switch_to_previous_scene(manager, R));
    call_count = 0;
    // The top P is swapped for R without changing the depth, leaving [P, Q, R].
    LOGIC_EXPECT(scene_manager_replace_current_scene(manager, R));
    LOGIC_EXPECT(calls_are({2, 21}));
    LOGIC_EXPECT(scene_manager_previous_scene(manager));  // [P, Q]
    LOGIC_EXPECT_EQ(scene_manager_get_current_scene_id(manager), Q);
    handles[Q] = true;
    call_count = 0;
    // Q now handles both events itself, one 13 each, so the back event pops nothing.
    LOGIC_EXPECT(scene_manager_handle_custom_event(manager, 5));
    LOGIC_EXPECT(scene_manager_handle_back_event(manager));
    LOGIC_EXPECT(calls_are({13, 13}));
    // Asking for P's data while Q is on top crashes.
    LOGIC_EXPECT_CRASH(scene_manager_get_scene_data(manager, P));
    LOGIC_EXPECT_CRASH(scene_manager_next_scene(manager, kSceneCount));
    call_count = 0;
    // Freeing exits only the top scene Q (12); P below it gets no exit call.
    scene_manager_free(manager);
    LOGIC_EXPECT(calls_are({12}));
}

LOGIC_CASE(SceneManager, DataPersistsAcrossVisits) {
    SceneManager* manager = start();
    scene_manager_next_scene(manager, Q);
    auto* data = static_cast<uint8_t*>(scene_manager_get_scene_data(manager, Q));
    LOGIC_EXPECT(data != nullptr);
    // The failed expectation doesn't end the case, so this return keeps the reads below off a null
    // pointer.
    if (data == nullptr) return;
    LOGIC_EXPECT_EQ(data[0] | data[7], 0);
    data[3] = 42;
    scene_manager_next_scene(manager, P);
    LOGIC_EXPECT(scene_manager_get_scene_data(manager, P) == nullptr);
    scene_manager_previous_scene(manager);
    LOGIC_EXPECT(scene_manager_get_scene_data(manager, Q) == data);
    LOGIC_EXPECT_EQ(data[3], 42);
    scene_manager_free(manager);
}
