// Focus groups: the order of focus with and without wrapping, hidden and disabled objects
// skipped, the FOCUSED state and events, and objects leaving by removal, deletion or the group's
// deletion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lvgl_test_support.h"

namespace {

std::vector<std::string> events;

class LvglGroups : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        events.clear();
        group = lv_group_create();
        lv_group_set_wrap(group, false);
        for (int i = 0; i < 5; i++) {
            objs[i] = lv_obj_create(screen());
            names[i] = std::to_string(i);
            lv_obj_add_event_cb(objs[i], record, LV_EVENT_ALL, names[i].data());
        }
    }

    static void record(lv_event_t* e) {
        const lv_event_code_t code = lv_event_get_code(e);
        if (code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return;
        events.push_back(std::string(code == LV_EVENT_FOCUSED ? "+" : "-") +
                         static_cast<const char*>(lv_event_get_user_data(e)));
    }

    // Which objects have the FOCUSED state.
    std::string focused_states() const {
        std::string s;
        for (int i = 0; i < 5; i++) {
            if (lv_obj_has_state(objs[i], LV_STATE_FOCUSED)) s += names[i];
        }
        return s;
    }

    std::vector<std::string> take_events() {
        std::vector<std::string> e;
        e.swap(events);
        return e;
    }

    lv_group_t* group = nullptr;
    lv_obj_t* objs[5] = {};
    std::string names[5];
};

using Events = std::vector<std::string>;

TEST_F(LvglGroups, FocusMovesInOrderSkippingHiddenAndDisabledObjects) {
    for (lv_obj_t* o : objs) lv_group_add_obj(group, o);
    lv_group_add_obj(group, objs[1]);  // a second time: nothing
    EXPECT_EQ(lv_group_get_obj_count(group), 5u);
    EXPECT_EQ(lv_group_get_obj_by_index(group, 3), objs[3]);
    EXPECT_EQ(lv_group_get_obj_by_index(group, 5), nullptr);
    EXPECT_EQ(lv_obj_get_group(objs[2]), group);
    // The first object added is focused.
    EXPECT_EQ(take_events(), Events{"+0"});
    EXPECT_EQ(lv_group_get_focused(group), objs[0]);

    lv_obj_add_flag(objs[1], LV_OBJ_FLAG_HIDDEN);
    lv_obj_t* hidden_parent = lv_obj_create(screen());
    lv_obj_t* inside = lv_obj_create(hidden_parent);
    lv_obj_add_flag(hidden_parent, LV_OBJ_FLAG_HIDDEN);
    lv_group_add_obj(group, inside);  // last, never focusable
    lv_obj_add_state(objs[3], LV_STATE_DISABLED);

    struct Step {
        void (*move)(lv_group_t*);
        Events events;
        const char* focused;
    };
    const Step steps[] = {
        {lv_group_focus_next, {"-0", "+2"}, "2"}, {lv_group_focus_next, {"-2", "+4"}, "4"},
        {lv_group_focus_next, {}, "4"},  // no wrap: stays at the end
        {lv_group_focus_prev, {"-4", "+2"}, "2"}, {lv_group_focus_prev, {"-2", "+0"}, "0"},
        {lv_group_focus_prev, {}, "0"},
    };
    for (const Step& s : steps) {
        s.move(group);
        EXPECT_EQ(take_events(), s.events);
        EXPECT_EQ(focused_states(), s.focused);
    }

    // With wrapping the ends meet.
    lv_group_set_wrap(group, true);
    EXPECT_TRUE(lv_group_get_wrap(group));
    lv_group_focus_prev(group);
    EXPECT_EQ(take_events(), (Events{"-0", "+4"}));
    lv_group_focus_next(group);
    EXPECT_EQ(take_events(), (Events{"-4", "+0"}));

    // lv_group_focus_obj focuses any member, hidden or not; focusing the focused one again only
    // tells it again.
    lv_group_focus_obj(objs[1]);
    EXPECT_EQ(take_events(), (Events{"-0", "+1"}));
    lv_group_focus_obj(objs[1]);
    EXPECT_EQ(take_events(), Events{"+1"});
    EXPECT_EQ(focused_states(), "1");
    lv_group_focus_obj(hidden_parent);  // not in the group
    EXPECT_EQ(lv_group_get_focused(group), objs[1]);
}

TEST_F(LvglGroups, ObjectsLeaveByRemovalDeletionAndTheGroupsDeletion) {
    for (lv_obj_t* o : objs) lv_group_add_obj(group, o);
    lv_group_focus_obj(objs[2]);
    take_events();

    // A member that is not focused leaves quietly.
    lv_group_remove_obj(objs[0]);
    EXPECT_TRUE(take_events().empty());
    EXPECT_EQ(lv_group_get_obj_count(group), 4u);
    EXPECT_EQ(lv_obj_get_group(objs[0]), nullptr);
    EXPECT_EQ(lv_group_get_focused(group), objs[2]);

    // The focused one hands the focus on.
    lv_group_remove_obj(objs[2]);
    EXPECT_EQ(take_events(), (Events{"-2", "+3"}));
    EXPECT_EQ(focused_states(), "3");

    // A deleted member leaves the group; the focus moves on without events to the deleted one.
    lv_obj_delete(objs[3]);
    objs[3] = nullptr;
    EXPECT_EQ(lv_group_get_obj_count(group), 2u);
    EXPECT_EQ(lv_group_get_focused(group), objs[4]);
    EXPECT_EQ(take_events(), Events{"+4"});

    // Another group takes an object from this one.
    lv_group_t* other = lv_group_create();
    lv_group_add_obj(other, objs[4]);
    EXPECT_EQ(take_events(), (Events{"-4", "+1", "+4"}));
    EXPECT_EQ(lv_obj_get_group(objs[4]), other);
    EXPECT_EQ(lv_group_get_focused(group), objs[1]);
    EXPECT_EQ(lv_group_get_focused(other), objs[4]);

    // The last member deleted leaves the group empty with nothing focused.
    lv_obj_delete(objs[1]);
    objs[1] = nullptr;
    EXPECT_EQ(lv_group_get_obj_count(group), 0u);
    EXPECT_EQ(lv_group_get_focused(group), nullptr);
    lv_group_focus_next(group);  // nothing to do

    // The group's deletion takes the focus away and releases the objects, which can then be
    // deleted on their own; a group never deleted is freed at lv_deinit.
    lv_group_delete(other);
    EXPECT_EQ(take_events(), Events{"-4"});
    EXPECT_FALSE(lv_obj_has_state(objs[4], LV_STATE_FOCUSED));
    EXPECT_EQ(lv_obj_get_group(objs[4]), nullptr);
    lv_obj_delete(objs[4]);
}

// A parent deleted with its members in the group: each leaves in turn, and the group is usable.
TEST_F(LvglGroups, DeletingAParentOfMembers) {
    lv_obj_t* list = lv_obj_create(screen());
    for (int i = 0; i < 3; i++) lv_group_add_obj(group, lv_obj_create(list));
    lv_group_add_obj(group, objs[0]);
    lv_group_focus_next(group);
    lv_obj_delete(list);
    EXPECT_EQ(lv_group_get_obj_count(group), 1u);
    EXPECT_EQ(lv_group_get_focused(group), objs[0]);
    EXPECT_EQ(focused_states(), "0");
}

}  // namespace
