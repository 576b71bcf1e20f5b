// The scene manager over three recording scenes P, Q and R: each operation sequence gives its
// results, the scenes' calls in order and the stack it leaves.
#include <gtest/gtest.h>

#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <scene_manager/scene_manager.h>

#include "firmware_test_support.h"

using namespace vesk_test;

namespace {

// Scene ids double as indexes into kNames, kScenes and Recorder::handles, so their order must
// match those arrays; 3, one past R, is the out-of-range id the death cases use.
enum : uint32_t { P = 0, Q = 1, R = 2, kSceneCount = 3 };

const char* const kNames[kSceneCount] = {"P", "Q", "R"};

// What the scenes did, and whether each handles the events it is given.
struct Recorder {
    // Entries read "enter X", "exit X" or "event X back|custom N", appended in the order the
    // manager invokes the callbacks.
    std::vector<std::string> calls;
    // Indexed by scene id, this is what scene_event returns; `recorder = {}` resets it to all
    // false and Op::Handles sets one entry to true.
    bool handles[kSceneCount] = {false, false, false};
};

// Global because the scene callbacks are plain function pointers; the manager reaches it only
// through the context pointer given to scene_manager_alloc.
Recorder recorder;

// One instantiation per id gives each scene its own function, so the recorded name tells which
// scene's callback ran.
template <uint32_t id>
void scene_enter(void*) {
    recorder.calls.push_back(std::string("enter ") + kNames[id]);
}

template <uint32_t id>
void scene_exit(void*) {
    recorder.calls.push_back(std::string("exit ") + kNames[id]);
}

template <uint32_t id>
bool scene_event(const SceneManagerEvent* event, void* context) {
    // Checks that the manager hands events the context it was allocated with.
    EXPECT_EQ(context, &recorder);
    // Any type other than back is recorded as custom.
    const char* type = event->type == SceneManagerEventTypeBack ? "back" : "custom";
    recorder.calls.push_back(std::string("event ") + kNames[id] + " " + type + " " +
                             std::to_string(event->event));
    // This answer is the scene's handled flag; false on a back event lets the manager pop, as the
    // first sequence case shows.
    return recorder.handles[id];
}

// P has no data block; Q and R have blocks of 16 and 4 bytes.
const Scene kSceneP = {scene_enter<P>, scene_exit<P>, scene_event<P>, 0};
// The fourth field is the data block size; the data test relies on Q's 16 and R's 4 bytes, and on
// P's 0 giving no block.
const Scene kSceneQ = {scene_enter<Q>, scene_exit<Q>, scene_event<Q>, 16};
const Scene kSceneR = {scene_enter<R>, scene_exit<R>, scene_event<R>, 4};
const Scene* const kScenes[kSceneCount] = {&kSceneP, &kSceneQ, &kSceneR};

enum class Op { Next, Previous, Back, Custom, Replace, Search, HasPrevious, Current, Handles };

struct Step {
    Op op;
    // A scene id for Next, Replace, Search, HasPrevious and Handles, the event value for Custom,
    // and ignored otherwise.
    uint32_t arg;
    uint32_t result;  // a bool as 0/1, or the current scene id
};

struct SequenceCase {
    const char* name;
    std::vector<Step> setup;  // run first; its calls are not compared
    std::vector<Step> steps;
    std::vector<std::string> calls;
    std::vector<uint32_t> stack;  // bottom first
};

// Bool results convert to 0 or 1; Next and Handles return 0, which is the result that next() and
// the Handles steps expect.
uint32_t run_step(SceneManager* manager, const Step& step) {
    switch (step.op) {
        case Op::Next:
            scene_manager_next_scene(manager, step.arg);
            return 0;
        case Op::Previous:
            return scene_manager_previous_scene(manager);
        case Op::Back:
            return scene_manager_handle_back_event(manager);
        case Op::Custom:
            return scene_manager_handle_custom_event(manager, step.arg);
        case Op::Replace:
            return scene_manager_replace_current_scene(manager, step.arg);
        case Op::Search:
            return scene_manager_search_and_switch_to_previous_scene(manager, step.arg);
        case Op::HasPrevious:
            return scene_manager_has_previous_scene(manager, step.arg);
        case Op::Current:
            return scene_manager_get_current_scene_id(manager);
        case Op::Handles:
            // Changes only the recorder: from here on the scene's event callback answers true.
            recorder.handles[step.arg] = true;
            return 0;
    }
    // Reached only for a value outside the enum; it keeps every path returning.
    return 0;
}

// The stack, bottom first, read by popping every scene: each pop enters the scene below.
std::vector<uint32_t> drain(SceneManager* manager) {
    // Each previous_scene call on a non-empty stack exits the top and enters the one below, so
    // draining adds calls to the recorder.
    std::vector<uint32_t> top_first;
    while (scene_manager_get_current_scene_id(manager) != kSceneManagerNoScene) {
        top_first.push_back(scene_manager_get_current_scene_id(manager));
        scene_manager_previous_scene(manager);
    }
    // Reverses the popped order, e.g. {R, Q, P} becomes {P, Q, R}.
    return {top_first.rbegin(), top_first.rend()};
}

Step next(uint32_t id) {
    return {Op::Next, id, 0};
}

TEST(SceneManager, OperationSequences) {
    const uint32_t kNone = kSceneManagerNoScene;
    const SequenceCase cases[] = {
        {"an unhandled back goes to the previous scene, then empties the stack",
         {},
         {next(P), next(Q), {Op::Back, 0, true}, {Op::Back, 0, false}, {Op::Current, 0, kNone}},
         {"enter P", "exit P", "enter Q", "event Q back 0", "exit Q", "enter P", "event P back 0",
          "exit P"},
         {}},
        {"a handled back changes nothing",
         {next(P), next(Q), {Op::Handles, Q, 0}},
         {{Op::Back, 0, true}, {Op::Current, 0, Q}},
         {"event Q back 0"},
         {P, Q}},
        {"the top entry is not a previous scene",
         {next(P), next(Q), next(R)},
         {{Op::HasPrevious, R, false}, {Op::HasPrevious, P, true}, {Op::HasPrevious, Q, true}},
         {},
         {P, Q, R}},
        {"search drops the entries above the nearest match; only the old top exits",
         {next(P), next(Q), next(P), next(R)},
         {{Op::Search, P, true}, {Op::Current, 0, P}},
         {"exit R", "enter P"},
         {P, Q, P}},
        {"search for a scene that is only on top finds nothing",
         {next(P), next(Q)},
         {{Op::Search, Q, false}, {Op::Search, R, false}},
         {},
         {P, Q}},
        {"replace keeps the depth",
         {next(P), next(Q)},
         {{Op::Replace, R, true}, {Op::Current, 0, R}},
         {"exit Q", "enter R"},
         {P, R}},
        {"the same scene may stand twice; each push exits and enters",
         {next(P)},
         {next(P), {Op::Previous, 0, true}},
         {"exit P", "enter P", "exit P", "enter P"},
         {P}},
        {"custom events go to the top scene with their value and its answer",
         {next(P), next(Q), {Op::Handles, Q, 0}},
         {{Op::Custom, 7, true}, {Op::Custom, 0xFFFFFFFE, true}},
         {"event Q custom 7", "event Q custom 4294967294"},
         {P, Q}},
        {"an empty stack calls nothing and answers false",
         {},
         {{Op::Previous, 0, false},
          {Op::Back, 0, false},
          {Op::Custom, 1, false},
          {Op::Replace, Q, false},
          {Op::Search, P, false},
          {Op::HasPrevious, P, false},
          {Op::Current, 0, kNone}},
         {},
         {}},
    };
    // Every case starts from a cleared recorder and a new manager, so no case sees another's stack
    // or handled flags.
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = {};
        SceneManager* manager = scene_manager_alloc(kScenes, kSceneCount, &recorder);
        // Setup results are not checked; they only build the starting stack.
        for (const Step& step : c.setup) run_step(manager, step);
        // Clears the setup's enter and exit calls so that only the steps' calls are compared.
        recorder.calls.clear();
        for (size_t i = 0; i < c.steps.size(); i++) {
            EXPECT_EQ(run_step(manager, c.steps[i]), c.steps[i].result) << "step " << i;
        }
        EXPECT_EQ(recorder.calls, c.calls);
        // Must follow the calls comparison, since draining records further exits and enters.
        EXPECT_EQ(drain(manager), c.stack);
        // After draining the stack is empty, so freeing records nothing that any case compares.
        scene_manager_free(manager);
    }
}

TEST(SceneManager, FreeExitsOnlyTheCurrentScene) {
    recorder = {};
    SceneManager* manager = scene_manager_alloc(kScenes, kSceneCount, &recorder);
    scene_manager_next_scene(manager, P);
    scene_manager_next_scene(manager, Q);
    // Drops the setup calls, leaving only what free itself does: Q, the top scene, exits and P
    // does not.
    recorder.calls.clear();
    scene_manager_free(manager);
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"exit Q"});

    recorder = {};
    // A manager that never had a scene calls no callback when freed.
    scene_manager_free(scene_manager_alloc(kScenes, kSceneCount, &recorder));
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(SceneManager, DataBlocksAreZeroedAndPersistAcrossVisits) {
    recorder = {};
    SceneManager* manager = scene_manager_alloc(kScenes, kSceneCount, &recorder);
    scene_manager_next_scene(manager, P);
    // P was declared with a size of 0, so it has no block.
    EXPECT_EQ(scene_manager_get_scene_data(manager, P), nullptr);

    scene_manager_next_scene(manager, Q);
    auto* q = static_cast<uint8_t*>(scene_manager_get_scene_data(manager, Q));
    ASSERT_NE(q, nullptr);
    const uint8_t zeros[16] = {};
    EXPECT_EQ(memcmp(q, zeros, sizeof zeros), 0);
    // A marker to show the block is kept rather than reallocated or zeroed on a later visit.
    memset(q, 0x5A, 16);

    // Away through another scene, back, and away again to R and back: the same block, unchanged.
    scene_manager_previous_scene(manager);
    // previous_scene left only P, so the stack is now P, R with Q off it.
    scene_manager_next_scene(manager, R);
    auto* r = static_cast<uint8_t*>(scene_manager_get_scene_data(manager, R));
    ASSERT_NE(r, nullptr);
    // R's block is distinct from Q's.
    EXPECT_NE(r, q);
    // Puts Q back on top without a push; the same pointer and the marker bytes show that Q's block
    // survived Q leaving the stack.
    scene_manager_replace_current_scene(manager, Q);
    EXPECT_EQ(scene_manager_get_scene_data(manager, Q), q);
    for (int i = 0; i < 16; i++) EXPECT_EQ(q[i], 0x5A);
    scene_manager_free(manager);
}

TEST(SceneManager, StackGrowsPastItsFirstCapacity) {
    recorder = {};
    SceneManager* manager = scene_manager_alloc(kScenes, kSceneCount, &recorder);
    std::vector<uint32_t> pushed;
    // Forty pushes cycling P, Q, R (0, 1, 2, 0, ...); drain must return them in exactly that
    // order.
    for (uint32_t i = 0; i < 40; i++) {
        scene_manager_next_scene(manager, i % kSceneCount);
        pushed.push_back(i % kSceneCount);
    }
    EXPECT_EQ(drain(manager), pushed);
    scene_manager_free(manager);
}

// Broken invariants stop the system.
TEST(SceneManagerDeathTest, BrokenInvariantsStopTheSystem) {
    // The threadsafe style re-runs the test binary in the child process before running the death
    // statement, which suits code that starts its own threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct DeathCase {
        const char* name;
        // A plain function pointer, so every case below is a lambda without captures.
        void (*body)();
    };
    // Each body allocates without freeing; the child is expected to die before it returns.
    const DeathCase cases[] = {
        {"null scene array", [] { scene_manager_alloc(nullptr, 1, nullptr); }},
        {"no scenes", [] { scene_manager_alloc(kScenes, 0, nullptr); }},
        {"null manager", [] { scene_manager_get_current_scene_id(nullptr); }},
        {"next beyond the scenes",
         [] { scene_manager_next_scene(scene_manager_alloc(kScenes, kSceneCount, nullptr), 3); }},
        {"has-previous beyond the scenes",
         [] {
             // kSceneManagerNoScene used as an id is out of range here.
             scene_manager_has_previous_scene(scene_manager_alloc(kScenes, kSceneCount, nullptr),
                                              kSceneManagerNoScene);
         }},
        {"search beyond the scenes",
         [] {
             scene_manager_search_and_switch_to_previous_scene(
                 scene_manager_alloc(kScenes, kSceneCount, nullptr), 3);
         }},
        {"replace beyond the scenes",
         [] {
             scene_manager_replace_current_scene(scene_manager_alloc(kScenes, kSceneCount, nullptr),
                                                 3);
         }},
        {"the data of a scene that is not on top",
         [] {
             SceneManager* manager = scene_manager_alloc(kScenes, kSceneCount, &recorder);
             scene_manager_next_scene(manager, P);
             scene_manager_next_scene(manager, Q);
             // P is on the stack but below Q, so asking for its data breaks the check.
             scene_manager_get_scene_data(manager, P);
         }},
        {"the data of a scene with an empty stack",
         [] {
             scene_manager_get_scene_data(scene_manager_alloc(kScenes, kSceneCount, nullptr), P);
         }},
    };
    for (const DeathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each body runs inside run_firmware in the child, which must exit with kCrashExitCode and
        // print "vesk_check failed".
        EXPECT_EXIT(run_firmware(c.body), ::testing::ExitedWithCode(kCrashExitCode),
                    "vesk_check failed");
    }
}

}  // namespace
