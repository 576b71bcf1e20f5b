// The object core: class chains on creation and deletion, class checks, the tree, flags,
// states, user data, and events with their order, bubbling and deletions from inside.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "lvgl_test_support.h"

namespace {

// Shared log that the class constructors, destructors and class event callbacks append to, as do
// the user event callbacks below; each test compares it with an expected sequence. SetUp clears it
// after creating root, so root's own construct line never appears.
std::vector<std::string> trace;

// A three-level class tree (base <- middle <- leaf) whose constructors and destructors record
// the object's name and the class the object counts as of while each runs.
struct Named {
    // Must stay the first member, so that an lv_obj_t* from any of these classes can be
    // reinterpreted as a Named*.
    lv_obj_t obj;
    // Filled by create_named through snprintf, which truncates longer names to 15 characters plus
    // the terminator.
    char name[16];
};

// Embeds Named first, so name_of and create_named work on leaf objects through the same cast.
struct Leaf {
    Named named;
    int payload[8];  // written by the leaf's constructor: its instance is the largest
};

// Prints "null" for a null pointer, so trace lines can show an absent target or parameter, as in a
// CHILD_CREATED that was sent by hand.
std::string name_of(const void* obj) {
    return obj == nullptr ? "null" : reinterpret_cast<const Named*>(obj)->name;
}

// The line reads "<what> <class> <object name> as <class reported now>". The last field shows what
// lv_obj_get_class returns while that class's callback runs; for example "construct middle parent
// as middle" means a leaf object counts as middle while middle's constructor runs.
void record(const char* what, const lv_obj_class_t* c, lv_obj_t* obj) {
    trace.push_back(std::string(what) + " " + c->name + " " + name_of(obj) + " as " +
                    lv_obj_get_class(obj)->name);
}

void trace_constructor(const lv_obj_class_t* c, lv_obj_t* obj) {
    record("construct", c, obj);
}
// The destructor of all four classes, because make_class always installs it.
void trace_destructor(const lv_obj_class_t* c, lv_obj_t* obj) {
    record("destruct", c, obj);
}
// Fills the whole payload before recording. The first test then reads payload[7] == 7, which shows
// that the allocation used sizeof(Leaf) and not the size of a base class.
void leaf_constructor(const lv_obj_class_t* c, lv_obj_t* obj) {
    for (int& p : reinterpret_cast<Leaf*>(obj)->payload) p = 7;
    record("construct", c, obj);
}

// Only the codes that the tests send or expect have names; any other code prints as "other".
const char* event_name(lv_event_code_t code) {
    switch (code) {
        case LV_EVENT_DELETE:
            return "DELETE";
        case LV_EVENT_CHILD_CHANGED:
            return "CHILD_CHANGED";
        case LV_EVENT_CHILD_CREATED:
            return "CHILD_CREATED";
        case LV_EVENT_CHILD_DELETED:
            return "CHILD_DELETED";
        case LV_EVENT_STYLE_CHANGED:
            return "STYLE_CHANGED";
        case LV_EVENT_FOCUSED:
            return "FOCUSED";
        case LV_EVENT_DEFOCUSED:
            return "DEFOCUSED";
        case LV_EVENT_SIZE_CHANGED:
            return "SIZE_CHANGED";
        case LV_EVENT_SCROLL_BEGIN:
            return "SCROLL_BEGIN";
        case LV_EVENT_VALUE_CHANGED:
            return "VALUE_CHANGED";
        default:
            return "other";
    }
}

// Class event callbacks: the leaf's runs first and hands on to the middle's.
void middle_event(const lv_obj_class_t* /*c*/, lv_event_t* e) {
    // Records only VALUE_CHANGED and does not call lv_obj_event_base itself. The current target
    // shows the object the chain is running for.
    if (lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED) {
        trace.push_back("middle class at " + name_of(lv_event_get_current_target(e)));
    }
}

// SetUp resets this pointer to nullptr, so the leaf's class callback deletes nothing unless a test
// sets it.
lv_obj_t* delete_in_class_event = nullptr;  // the leaf's class callback deletes this object

// Declared ahead because leaf_event passes &leaf_class to lv_obj_event_base, and leaf_class is
// defined only after the callbacks.
extern const lv_obj_class_t leaf_class;

void leaf_event(const lv_obj_class_t* /*c*/, lv_event_t* e) {
    const bool value_changed = lv_event_get_code(e) == LV_EVENT_VALUE_CHANGED;
    if (value_changed) trace.push_back("leaf class at " + name_of(lv_event_get_current_target(e)));
    // Hands the event to the middle class's callback. If the result is not LV_RESULT_OK, the
    // object may already be gone, so the callback returns without touching it.
    if (lv_obj_event_base(&leaf_class, e) != LV_RESULT_OK) return;
    // The deletion comes after the base chain has run, which is why the class-callback test
    // expects both "leaf class" and "middle class" lines before any destructor line.
    if (value_changed && lv_event_get_current_target(e) == delete_in_class_event) {
        lv_obj_delete(delete_in_class_event);
    }
}

// Builds each test class at compile time with designated initializers. Only the base, name,
// constructor, event callback and instance size differ between classes; the defaults, editable,
// group and theme-inheritance fields are all zero.
constexpr lv_obj_class_t make_class(const lv_obj_class_t* base, const char* name,
                                    void (*constructor)(const lv_obj_class_t*, lv_obj_t*),
                                    void (*event)(const lv_obj_class_t*, lv_event_t*),
                                    uint32_t size) {
    return {
        .base_class = base,
        .constructor_cb = constructor,
        .destructor_cb = trace_destructor,
        .event_cb = event,
        .user_data = nullptr,
        .name = name,
        .width_def = 0,
        .height_def = 0,
        .editable = 0,
        .group_def = 0,
        .instance_size = size,
        .theme_inheritable = 0,
    };
}

// Derives from lv_obj_class and has the size of Named, so create_named can write the name into any
// object of this class or of its subclasses.
const lv_obj_class_t base_class =
    make_class(&lv_obj_class, "base", trace_constructor, nullptr, sizeof(Named));
const lv_obj_class_t middle_class =
    make_class(&base_class, "middle", trace_constructor, middle_event, 0);  // the base's size
const lv_obj_class_t leaf_class =
    make_class(&middle_class, "leaf", leaf_constructor, leaf_event, sizeof(Leaf));
// A sibling of base that no test class derives from; ClassChecks uses it as a class that leaf does
// not have.
const lv_obj_class_t other_class =
    make_class(&lv_obj_class, "other", trace_constructor, nullptr, sizeof(Named));

// The name is set between lv_obj_class_create_obj and lv_obj_class_init_obj, as a module sets
// its own fields before its constructors run.
lv_obj_t* create_named(const lv_obj_class_t* c, lv_obj_t* parent, const char* name) {
    // Allocates the object and links it to the parent. No constructor has run yet.
    lv_obj_t* obj = lv_obj_class_create_obj(c, parent);
    snprintf(reinterpret_cast<Named*>(obj)->name, sizeof Named::name, "%s", name);
    // Runs the constructors from lv_obj down to c. Doing this after the snprintf lets every
    // construct line show the name.
    lv_obj_class_init_obj(obj);
    return obj;
}

// A callback that records "<tag> <code> <target> <current target>" (and the parameter of
// CHILD_CREATED); the tag is its user data.
void trace_event(lv_event_t* e) {
    // The tag is the user data that was given to lv_obj_add_event_cb.
    const auto* tag = static_cast<const char*>(lv_event_get_user_data(e));
    std::string line = std::string(tag) + " " + event_name(lv_event_get_code(e)) + " " +
                       name_of(lv_event_get_target(e)) + " " +
                       name_of(lv_event_get_current_target(e));
    // For CHILD_CREATED the parameter is the new object, so its name is appended as well.
    if (lv_event_get_code(e) == LV_EVENT_CHILD_CREATED) {
        line += " " + name_of(lv_event_get_param(e));
    }
    trace.push_back(line);
}

// Removes const only so a string literal fits the void* user-data slot; trace_event only reads it.
void* tag(const char* text) {
    return const_cast<char*>(text);
}

// Fixture that gives each test a base-class root named "root" on the test screen, with an empty
// trace.
class LvglObjects : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        root = create_named(&base_class, screen(), "root");
        trace.clear();
        delete_in_class_event = nullptr;
    }

    lv_obj_t* root = nullptr;
};

// The trace order checks that constructors run from base to leaf and destructors from leaf to
// base, and that on deletion the children go before their parent.
TEST_F(LvglObjects, ConstructorsRunFromTheBaseDownAndDestructorsUpChildrenFirst) {
    // Reads the last payload element to check that the leaf's larger instance size was used.
    lv_obj_t* parent = create_named(&leaf_class, root, "parent");
    EXPECT_EQ(reinterpret_cast<Leaf*>(parent)->payload[7], 7);
    create_named(&base_class, parent, "first");
    lv_obj_t* second = create_named(&leaf_class, parent, "second");
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "construct base parent as base",
                         "construct middle parent as middle",
                         "construct leaf parent as leaf",
                         "construct base first as base",
                         "construct base second as base",
                         "construct middle second as middle",
                         "construct leaf second as leaf",
                     }));
    // Once construction has finished, the object reports its most derived class again.
    EXPECT_EQ(lv_obj_get_class(parent), &leaf_class);

    trace.clear();
    lv_obj_add_event_cb(parent, trace_event, LV_EVENT_DELETE, tag("cb"));
    lv_obj_add_event_cb(second, trace_event, LV_EVENT_DELETE, tag("cb"));
    // With LV_EVENT_ALL on root, the trace would show whether root hears its descendants' DELETE
    // events. The expected trace shows it hears only the two child notifications after the
    // deletion.
    lv_obj_add_event_cb(root, trace_event, LV_EVENT_ALL, tag("root"));
    lv_obj_delete(parent);
    // Parent's DELETE event comes first, then each child in order: "first" has no callback and is
    // only destructed, while "second" gets its DELETE event and then its three destructors.
    // Parent's own destructors come next, and root is told last, as both target and current
    // target.
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "cb DELETE parent parent",
                         "destruct base first as base",
                         "cb DELETE second second",
                         "destruct leaf second as leaf",
                         "destruct middle second as middle",
                         "destruct base second as base",
                         "destruct leaf parent as leaf",
                         "destruct middle parent as middle",
                         "destruct base parent as base",
                         "root CHILD_CHANGED root root",
                         "root CHILD_DELETED root root",
                     }));
    EXPECT_EQ(lv_obj_get_child_count(root), 0u);
}

// has_class accepts the object's class and any of its ancestors, while check_type accepts only the
// exact class. A null object fails both checks.
TEST_F(LvglObjects, ClassChecks) {
    lv_obj_t* leaf = create_named(&leaf_class, root, "leaf");
    lv_obj_t* plain = lv_obj_create(root);
    // Each row gives the object, the class to test, and the expected results of has_class and
    // check_type.
    const struct {
        lv_obj_t* obj;
        const lv_obj_class_t* c;
        bool has_class;
        bool check_type;
    } rows[] = {
        {leaf, &leaf_class, true, true},    {leaf, &middle_class, true, false},
        {leaf, &base_class, true, false},   {leaf, &lv_obj_class, true, false},
        {leaf, &other_class, false, false}, {plain, &lv_obj_class, true, true},
        {plain, &base_class, false, false}, {nullptr, &lv_obj_class, false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(lv_obj_has_class(r.obj, r.c), r.has_class) << r.c->name;
        EXPECT_EQ(lv_obj_check_type(r.obj, r.c), r.check_type) << r.c->name;
    }
}

TEST_F(LvglObjects, TreeAndScreens) {
    lv_obj_t* a = create_named(&base_class, root, "a");
    lv_obj_t* b = create_named(&base_class, root, "b");
    lv_obj_t* c = create_named(&base_class, root, "c");
    lv_obj_t* grandchild = create_named(&base_class, b, "g");
    EXPECT_EQ(lv_obj_get_child_count(root), 3u);
    EXPECT_EQ(lv_obj_get_child(root, 0), a);
    EXPECT_EQ(lv_obj_get_child(root, 2), c);
    // Negative indexes count from the end: with three children, -1 gives c and -3 gives a.
    EXPECT_EQ(lv_obj_get_child(root, -1), c);
    EXPECT_EQ(lv_obj_get_child(root, -3), a);
    // Out of range at either end (3, or -4 with three children) gives nullptr rather than wrapping
    // around.
    EXPECT_EQ(lv_obj_get_child(root, 3), nullptr);
    EXPECT_EQ(lv_obj_get_child(root, -4), nullptr);
    EXPECT_EQ(lv_obj_get_index(b), 1u);
    // A screen has no parent, so its index comes back as 0xFFFFFFFF.
    EXPECT_EQ(lv_obj_get_index(screen()), 0xFFFFFFFFu);
    EXPECT_EQ(lv_obj_get_parent(grandchild), b);
    EXPECT_EQ(lv_obj_get_screen(grandchild), screen());
    EXPECT_EQ(lv_obj_get_display(grandchild), display);
    // Deleting b also deletes its child g, and c moves up to index 1.
    lv_obj_delete(b);
    EXPECT_EQ(lv_obj_get_child(root, 1), c);
    EXPECT_EQ(lv_obj_get_index(c), 1u);

    // The display's four screens, the first display being the default; screens of a second
    // display belong to it.
    EXPECT_EQ(lv_display_get_default(), display);
    EXPECT_EQ(lv_obj_get_parent(screen()), nullptr);
    EXPECT_NE(lv_display_get_layer_top(display), screen());
    // A null display argument means the default display.
    EXPECT_EQ(lv_obj_get_display(lv_display_get_layer_sys(nullptr)), display);
    // Creating a second display does not change the default, as the next line checks.
    lv_display_t* back = lv_display_create(160, 80);
    EXPECT_EQ(lv_display_get_default(), display);
    EXPECT_EQ(lv_display_get_horizontal_resolution(back), 160);
    // The null argument resolves to the default display, whose height is 16.
    EXPECT_EQ(lv_display_get_vertical_resolution(nullptr), 16);
    lv_obj_t* on_back = lv_obj_create(lv_display_get_screen_active(back));
    EXPECT_EQ(lv_obj_get_display(on_back), back);
    // A null parent makes a new screen on the default display.
    lv_obj_t* new_screen = lv_obj_create(nullptr);
    EXPECT_EQ(lv_obj_get_display(new_screen), display);
    // The new screen spans the default display, so its right edge is the width minus one.
    EXPECT_EQ(new_screen->coords.x2, 71);

    // Without a display no screen can be made, and the log says so.
    lv_display_delete(back);
    lv_display_delete(display);
    // Cleared so that the fixture no longer holds the deleted display.
    display = nullptr;
    EXPECT_EQ(lv_display_get_default(), nullptr);
    // Emptied so that only the warning from the next call remains.
    log_lines.clear();
    EXPECT_EQ(lv_obj_create(nullptr), nullptr);
    EXPECT_EQ(log_lines,
              (std::vector<std::string>{
                  "[Warn] lv_obj_class_create_obj: no display to create a screen on\n"}));
}

TEST_F(LvglObjects, FlagsAndLayoutPositioning) {
    lv_obj_t* obj = lv_obj_create(root);
    // A plain object's flags.
    EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_CLICKABLE));
    // Hidden, scroll-on-focus, event-bubble and ignore-layout all start cleared on a plain object.
    EXPECT_FALSE(lv_obj_has_flag_any(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_SCROLL_ON_FOCUS |
                                              LV_OBJ_FLAG_EVENT_BUBBLE |
                                              LV_OBJ_FLAG_IGNORE_LAYOUT));
    // Several flags can be set in one call by OR-ing them.
    lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN));
    // has_flag needs every bit of the mask, and FLOATING is not set; has_flag_any on the next line
    // needs only one.
    EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING));
    EXPECT_TRUE(lv_obj_has_flag_any(obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING));
    // Removing clears only the given bits; SCROLL_ON_FOCUS stays set.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_HIDDEN);
    EXPECT_FALSE(lv_obj_has_flag_any(obj, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_HIDDEN));
    // true adds the flag and false would remove it; the bubbling tests use this to set a flag from
    // a boolean.
    lv_obj_update_flag(obj, LV_OBJ_FLAG_IGNORE_LAYOUT, true);
    EXPECT_TRUE(lv_obj_has_flag(obj, LV_OBJ_FLAG_IGNORE_LAYOUT));

    // Hiding a child, or taking it out of the layout, marks a parent's layout as dirty only
    // when the parent has a layout that placed it.
    lv_obj_t* row = lv_obj_create(root);
    lv_obj_t* child = lv_obj_create(row);
    // Zeroed by hand so the next step shows whether a flag change marked the parent's layout
    // again.
    row->layout_inv = 0;
    // Row has no layout yet, so hiding its child leaves layout_inv at 0.
    lv_obj_add_flag(child, LV_OBJ_FLAG_HIDDEN);
    EXPECT_EQ(row->layout_inv, 0u);
    lv_obj_remove_flag(child, LV_OBJ_FLAG_HIDDEN);
    // With a flex layout the child is placed by the layout.
    lv_obj_set_style_layout(row, LV_LAYOUT_FLEX, 0);
    EXPECT_TRUE(lv_obj_is_layout_positioned(child));
    // Each of these three flags takes the child out of the layout. Both setting and clearing it
    // mark the row's layout as dirty.
    for (lv_obj_flag_t f : {LV_OBJ_FLAG_HIDDEN, LV_OBJ_FLAG_IGNORE_LAYOUT, LV_OBJ_FLAG_FLOATING}) {
        row->layout_inv = 0;
        lv_obj_add_flag(child, f);
        EXPECT_EQ(row->layout_inv, 1u);
        EXPECT_FALSE(lv_obj_is_layout_positioned(child));
        row->layout_inv = 0;
        lv_obj_remove_flag(child, f);
        EXPECT_EQ(row->layout_inv, 1u);
    }
    // A flag that does not affect layout leaves layout_inv at 0 even though the row has a layout.
    row->layout_inv = 0;
    lv_obj_add_flag(child, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    EXPECT_EQ(row->layout_inv, 0u);
}

// Covers states: a new object is in LV_STATE_DEFAULT, several states can be added in one call, and
// user data starts as nullptr.
TEST_F(LvglObjects, StatesAndUserData) {
    lv_obj_t* obj = lv_obj_create(root);
    EXPECT_EQ(lv_obj_get_state(obj), LV_STATE_DEFAULT);
    lv_obj_add_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED);
    EXPECT_TRUE(lv_obj_has_state(obj, LV_STATE_FOCUSED));
    EXPECT_TRUE(lv_obj_has_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED));
    // has_state needs all given bits, and DISABLED is not set.
    EXPECT_FALSE(lv_obj_has_state(obj, LV_STATE_FOCUSED | LV_STATE_DISABLED));
    lv_obj_remove_state(obj, LV_STATE_FOCUSED);
    EXPECT_EQ(lv_obj_get_state(obj), LV_STATE_EDITED);
    // The boolean chooses between adding and removing the state, so only DISABLED is left.
    lv_obj_set_state(obj, LV_STATE_DISABLED, true);
    lv_obj_set_state(obj, LV_STATE_EDITED, false);
    EXPECT_EQ(lv_obj_get_state(obj), LV_STATE_DISABLED);

    int marker = 0;
    EXPECT_EQ(lv_obj_get_user_data(obj), nullptr);
    lv_obj_set_user_data(obj, &marker);
    EXPECT_EQ(lv_obj_get_user_data(obj), &marker);
}

// Preprocessing callbacks, then the class chain (most derived first, handing on to its base),
// then the other callbacks in the order added, each with its own user data and filter.
TEST_F(LvglObjects, EventOrderFiltersAndParameters) {
    // A leaf object, so its class callbacks leaf_event and middle_event also take part in the
    // event order.
    lv_obj_t* leaf = create_named(&leaf_class, root, "leaf");
    lv_obj_add_event_cb(leaf, trace_event, LV_EVENT_ALL, tag("first"));
    lv_obj_add_event_cb(leaf, trace_event, LV_EVENT_FOCUSED, tag("focused-only"));
    // The PREPROCESS bit is OR-ed into the filter. The callback keeps its place in the list but
    // runs before the class chain, as the first expected line shows.
    lv_obj_add_event_cb(leaf, trace_event,
                        static_cast<lv_event_code_t>(LV_EVENT_ALL | LV_EVENT_PREPROCESS),
                        tag("pre"));
    lv_obj_add_event_cb(leaf, trace_event, LV_EVENT_ALL, tag("last"));
    // The preprocessing callback counts in the total like the others.
    EXPECT_EQ(lv_obj_get_event_count(leaf), 4u);
    trace.clear();
    EXPECT_EQ(lv_obj_send_event(leaf, LV_EVENT_VALUE_CHANGED, nullptr), LV_RESULT_OK);
    // The order is preprocessing, the class chain from leaf to middle, and then the plain
    // callbacks in the order they were added.
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "pre VALUE_CHANGED leaf leaf",
                         "leaf class at leaf",
                         "middle class at leaf",
                         "first VALUE_CHANGED leaf leaf",
                         "last VALUE_CHANGED leaf leaf",
                     }));
    trace.clear();
    // The class callbacks record only VALUE_CHANGED, so no class lines appear here. The
    // "focused-only" callback sees FOCUSED but not DEFOCUSED.
    lv_obj_send_event(leaf, LV_EVENT_FOCUSED, nullptr);
    lv_obj_send_event(leaf, LV_EVENT_DEFOCUSED, nullptr);
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "pre FOCUSED leaf leaf",
                         "first FOCUSED leaf leaf",
                         "focused-only FOCUSED leaf leaf",
                         "last FOCUSED leaf leaf",
                         "pre DEFOCUSED leaf leaf",
                         "first DEFOCUSED leaf leaf",
                         "last DEFOCUSED leaf leaf",
                     }));

    // The parameter, and the scroll animation of SCROLL_BEGIN (of no other event).
    static lv_anim_t* seen_anim;
    // Static so that the captureless lambda, which must convert to a plain function pointer, can
    // store what it sees.
    static void* seen_param;
    // Only its address is used, as the event parameter.
    lv_anim_t anim;
    lv_obj_add_event_cb(
        leaf,
        [](lv_event_t* e) {
            seen_anim = lv_event_get_scroll_anim(e);
            seen_param = lv_event_get_param(e);
        },
        LV_EVENT_ALL, nullptr);
    // For SCROLL_BEGIN the parameter is also returned as the scroll animation.
    lv_obj_send_event(leaf, LV_EVENT_SCROLL_BEGIN, &anim);
    EXPECT_EQ(seen_anim, &anim);
    // For any other code lv_event_get_scroll_anim gives nullptr, while the raw parameter still
    // comes through.
    lv_obj_send_event(leaf, LV_EVENT_SIZE_CHANGED, &anim);
    EXPECT_EQ(seen_anim, nullptr);
    EXPECT_EQ(seen_param, &anim);

    // Removing: the first callback of a function, or every one with given user data.
    EXPECT_TRUE(lv_obj_remove_event_cb(leaf, trace_event));
    EXPECT_EQ(lv_obj_remove_event_cb_with_user_data(leaf, trace_event, tag("last")), 1u);
    // Three descriptors are left: "focused-only", "pre" and the lambda.
    EXPECT_EQ(lv_obj_get_event_count(leaf), 3u);
    trace.clear();
    lv_obj_send_event(leaf, LV_EVENT_FOCUSED, nullptr);
    EXPECT_EQ(trace, (std::vector<std::string>{"pre FOCUSED leaf leaf",
                                               "focused-only FOCUSED leaf leaf"}));
}

// Checks bubbling: a FOCUSED event climbs one level for each object whose EVENT_BUBBLE flag is
// set, starting from the target.
TEST_F(LvglObjects, EventsBubbleWhereTheFlagSays) {
    lv_obj_t* parent = create_named(&base_class, root, "parent");
    lv_obj_t* child = create_named(&base_class, parent, "child");
    lv_obj_add_event_cb(root, trace_event, LV_EVENT_ALL, tag("root"));
    lv_obj_add_event_cb(parent, trace_event, LV_EVENT_ALL, tag("parent"));
    lv_obj_add_event_cb(child, trace_event, LV_EVENT_ALL, tag("child"));

    // Each row sets the bubble flag on child and parent, sends one event to child, and lists the
    // trace lines expected.
    const struct {
        lv_obj_flag_t child_flags;
        lv_obj_flag_t parent_flags;
        lv_event_code_t code;
        std::vector<std::string> seen;
    } rows[] = {
        {0, 0, LV_EVENT_FOCUSED, {"child FOCUSED child child"}},
        {LV_OBJ_FLAG_EVENT_BUBBLE,
         0,
         LV_EVENT_FOCUSED,
         {"child FOCUSED child child", "parent FOCUSED child parent"}},
        {LV_OBJ_FLAG_EVENT_BUBBLE,
         LV_OBJ_FLAG_EVENT_BUBBLE,
         LV_EVENT_FOCUSED,
         {"child FOCUSED child child", "parent FOCUSED child parent", "root FOCUSED child root"}},
        // Events about the object itself stay with it.
        {LV_OBJ_FLAG_EVENT_BUBBLE,
         LV_OBJ_FLAG_EVENT_BUBBLE,
         LV_EVENT_SIZE_CHANGED,
         {"child SIZE_CHANGED child child"}},
        {LV_OBJ_FLAG_EVENT_BUBBLE,
         LV_OBJ_FLAG_EVENT_BUBBLE,
         LV_EVENT_STYLE_CHANGED,
         {"child STYLE_CHANGED child child"}},
        // Child creation is heard by every ancestor, bubbling or not.
        {0,
         0,
         LV_EVENT_CHILD_CREATED,
         {"child CHILD_CREATED child child null", "parent CHILD_CREATED child parent null",
          "root CHILD_CREATED child root null"}},
    };
    for (const auto& r : rows) {
        // The flags are recomputed for every row, so a row does not depend on the rows before it.
        lv_obj_update_flag(child, LV_OBJ_FLAG_EVENT_BUBBLE, r.child_flags != 0);
        lv_obj_update_flag(parent, LV_OBJ_FLAG_EVENT_BUBBLE, r.parent_flags != 0);
        trace.clear();
        lv_obj_send_event(child, r.code, nullptr);
        EXPECT_EQ(trace, r.seen) << event_name(r.code);
    }

    // A created grandchild: the parent hears CHILD_CHANGED, every ancestor CHILD_CREATED with
    // the new object as parameter; CHILD_CHANGED does not bubble.
    trace.clear();
    // The last row left both flags cleared, so the CHILD_CREATED lines reach root without any
    // bubbling.
    create_named(&base_class, child, "new");
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "construct base new as base",
                         "child CHILD_CHANGED child child",
                         "child CHILD_CREATED child child new",
                         "parent CHILD_CREATED child parent new",
                         "root CHILD_CREATED child root new",
                     }));

    // A bubbling event stopped on the way.
    lv_obj_add_flag(child, LV_OBJ_FLAG_EVENT_BUBBLE);
    lv_obj_add_flag(parent, LV_OBJ_FLAG_EVENT_BUBBLE);
    // Added after parent's trace callback, so parent still records the event and root does not.
    lv_obj_add_event_cb(
        parent, [](lv_event_t* e) { lv_event_stop_bubbling(e); }, LV_EVENT_ALL, nullptr);
    trace.clear();
    lv_obj_send_event(child, LV_EVENT_FOCUSED, nullptr);
    EXPECT_EQ(trace, (std::vector<std::string>{"child FOCUSED child child",
                                               "parent FOCUSED child parent"}));
}

// Callbacks that delete objects while the event is being sent: the send stops at once and
// returns LV_RESULT_INVALID, nothing touches the freed objects (AddressSanitizer would see it),
// and the callbacks after the deleting one never run.
struct DeletionCase {
    const char* name;
    // Chooses which object gets delete_target between its "before" and "after" callbacks.
    const char* deleter_on;  // "child" or "parent": whose callback deletes
    const char* deletes;     // "child" or "parent": what it deletes
    bool preprocess;         // the deleting callback is a preprocessing one
    // The trace lines expected from one send of FOCUSED to child.
    std::vector<std::string> seen;
};

// What delete_target deletes. It can be a different object from the one whose callback runs.
lv_obj_t* to_delete = nullptr;

// Records which object's callback is running and then deletes to_delete, whoever that is.
void delete_target(lv_event_t* e) {
    trace.push_back("delete from " + name_of(lv_event_get_current_target(e)));
    lv_obj_delete(to_delete);
}

TEST_F(LvglObjects, DeletingObjectsInsideTheirEventsIsSafe) {
    // Case 2's preprocessing deleter runs before "child-before", so only the deletion lines
    // remain. In case 3 the child's callbacks all run before the event bubbles to the parent. In
    // case 4 the child is destructed before its parent.
    const DeletionCase cases[] = {
        {"own callback deletes the target",
         "child",
         "child",
         false,
         {"child-before FOCUSED child child", "delete from child", "destruct base child as base"}},
        {"preprocessing callback deletes the target",
         "child",
         "child",
         true,
         {"delete from child", "destruct base child as base"}},
        {"parent's callback deletes the bubbling target",
         "parent",
         "child",
         false,
         {"child-before FOCUSED child child", "child-after FOCUSED child child",
          "parent-before FOCUSED child parent", "delete from parent",
          "destruct base child as base"}},
        {"target's callback deletes its parent, and so itself",
         "child",
         "parent",
         false,
         {"child-before FOCUSED child child", "delete from child", "destruct base child as base",
          "destruct base parent as base"}},
    };
    // Each case builds a fresh parent and child under root, and the checks at the end leave root
    // empty again.
    for (const DeletionCase& c : cases) {
        SCOPED_TRACE(c.name);
        lv_obj_t* parent = create_named(&base_class, root, "parent");
        lv_obj_t* child = create_named(&base_class, parent, "child");
        // Only the child bubbles, so a FOCUSED event on child reaches parent but not root.
        lv_obj_add_flag(child, LV_OBJ_FLAG_EVENT_BUBBLE);
        lv_obj_t* deleter = std::string(c.deleter_on) == "child" ? child : parent;
        to_delete = std::string(c.deletes) == "child" ? child : parent;
        // Each object gets "before", then the deleter if it is the one, then "after", all filtered
        // to FOCUSED. The expected lines show that nothing after the deleting callback runs.
        for (lv_obj_t* o : {child, parent}) {
            const bool is_child = o == child;
            lv_obj_add_event_cb(o, trace_event, LV_EVENT_FOCUSED,
                                tag(is_child ? "child-before" : "parent-before"));
            if (o == deleter) {
                auto filter =
                    c.preprocess
                        ? static_cast<lv_event_code_t>(LV_EVENT_FOCUSED | LV_EVENT_PREPROCESS)
                        : LV_EVENT_FOCUSED;
                lv_obj_add_event_cb(o, delete_target, filter, nullptr);
            }
            lv_obj_add_event_cb(o, trace_event, LV_EVENT_FOCUSED,
                                tag(is_child ? "child-after" : "parent-after"));
        }
        trace.clear();
        // LV_RESULT_INVALID is expected in every case, including case 3, where the deletion
        // happens in the parent's callback.
        EXPECT_EQ(lv_obj_send_event(child, LV_EVENT_FOCUSED, nullptr), LV_RESULT_INVALID);
        EXPECT_EQ(trace, c.seen);
        trace.clear();
        // Only the child was deleted here, so the surviving parent is cleaned up by hand.
        if (to_delete == child) {
            // The parent's walk ended with the event: a removal frees the descriptor at once.
            EXPECT_EQ(parent->event_list.walking, 0u);
            // Removes "parent-before", the first trace_event descriptor.
            EXPECT_TRUE(lv_obj_remove_event_cb(parent, trace_event));
            // What remains is "parent-after", plus delete_target when the parent was the deleter.
            EXPECT_EQ(parent->event_list.cnt, deleter == parent ? 2u : 1u);
            lv_obj_delete(parent);
        }
        EXPECT_EQ(lv_obj_get_child_count(root), 0u);
    }
}

// Checks deletion from inside the class callback and from inside DELETE callbacks.
TEST_F(LvglObjects, DeletingFromTheClassCallbackAndTheDeleteEventIsSafe) {
    lv_obj_t* leaf = create_named(&leaf_class, root, "leaf");
    lv_obj_add_event_cb(leaf, trace_event, LV_EVENT_VALUE_CHANGED, tag("user"));
    delete_in_class_event = leaf;
    trace.clear();
    // The "user" callback never runs, because the class chain deleted the object first.
    EXPECT_EQ(lv_obj_send_event(leaf, LV_EVENT_VALUE_CHANGED, nullptr), LV_RESULT_INVALID);
    // leaf_event deletes only after lv_obj_event_base returns, so both class lines come before the
    // destructors, which run from leaf to base.
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "leaf class at leaf",
                         "middle class at leaf",
                         "destruct leaf leaf as leaf",
                         "destruct middle leaf as middle",
                         "destruct base leaf as base",
                     }));

    // A DELETE callback that deletes its object again, and one that deletes a sibling.
    lv_obj_t* a = create_named(&base_class, root, "a");
    lv_obj_t* b = create_named(&base_class, root, "b");
    // delete_target will delete a again while a's own DELETE event is being sent.
    to_delete = a;
    lv_obj_add_event_cb(a, delete_target, LV_EVENT_DELETE, nullptr);
    // Static so the captureless lambda can reach the sibling.
    static lv_obj_t* sibling;
    sibling = b;
    lv_obj_add_event_cb(
        a, [](lv_event_t*) { lv_obj_delete(sibling); }, LV_EVENT_DELETE, nullptr);
    trace.clear();
    // a's DELETE callbacks run first: one deletes a again and the other deletes b.
    lv_obj_delete(a);
    EXPECT_EQ(lv_obj_get_child_count(root), 0u);
    // b is destructed while a's callbacks run, and a is destructed only once, after them.
    EXPECT_EQ(trace, (std::vector<std::string>{"delete from a", "destruct base b as base",
                                               "destruct base a as base"}));
}

// A callback that removes callbacks (itself, one later in the list) or adds one while the list
// is being walked: removed ones do not run, the added one runs from the next event.
TEST_F(LvglObjects, CallbacksChangedDuringTheirEvent) {
    static lv_obj_t* obj;
    static lv_event_dsc_t* later;
    obj = create_named(&base_class, root, "obj");
    // When called, the changer removes its own descriptor and the "removed" one, and adds an
    // "added" callback to the list that is being walked.
    lv_obj_add_event_cb(
        obj,
        [](lv_event_t* e) {
            trace.push_back("changer");
            lv_obj_remove_event_dsc(obj, static_cast<lv_event_dsc_t*>(lv_event_get_user_data(e)));
            lv_obj_remove_event_dsc(obj, later);
            lv_obj_add_event_cb(obj, trace_event, LV_EVENT_ALL, tag("added"));
        },
        LV_EVENT_FOCUSED, nullptr);
    // The changer's own descriptor as its user data.
    lv_obj_get_event_dsc(obj, 0)->user_data = lv_obj_get_event_dsc(obj, 0);
    lv_obj_add_event_cb(obj, trace_event, LV_EVENT_ALL, tag("kept"));
    // Keeps the descriptor so the changer can remove it before the walk reaches it.
    later = lv_obj_add_event_cb(obj, trace_event, LV_EVENT_ALL, tag("removed"));
    trace.clear();
    lv_obj_send_event(obj, LV_EVENT_FOCUSED, nullptr);
    lv_obj_send_event(obj, LV_EVENT_FOCUSED, nullptr);
    // First send: the changer and "kept" run, "removed" is skipped and "added" waits. Second send:
    // the changer is gone, so only "kept" and "added" run.
    EXPECT_EQ(trace, (std::vector<std::string>{"changer", "kept FOCUSED obj obj",
                                               "kept FOCUSED obj obj", "added FOCUSED obj obj"}));
    // The two descriptors left are "kept" and "added".
    EXPECT_EQ(lv_obj_get_event_count(obj), 2u);
}

}  // namespace
