// The animation engine: a list of running animations, moved on by one timer of period
// LV_DEF_REFR_PERIOD (paused while the list is empty).
//
// Each animation keeps the tick of its own last step, so it moves by exactly the time that
// passed since it started or last moved. A step may cross several phase ends (delay, run,
// playback delay, playback, repeat delay): each ended run applies its end value and the time
// beyond it counts in the next phase.
//
// Callbacks may start and delete animations: the engine never touches an animation after a
// callback deleted it, and after any change of the list it walks it again from its head, where
// the round flag skips the animations that already moved in this pass.
#include <limits.h>

#include "lv_internal.h"

namespace {

// A callback of an animation in progress; callbacks nest (an exec callback may start another
// animation, whose early value runs its callbacks), so the frames form a stack.
struct CallFrame {
    lv_anim_t* anim;
    bool deleted;  // the animation was deleted meanwhile
    CallFrame* outer;
};

struct AnimState {
    lv_anim_t* head;
    lv_timer_t* timer;
    bool list_changed;  // an animation was started or deleted during the pass
    CallFrame* calls;   // the innermost callback in progress
    uint8_t round;      // flips every pass
};

constinit AnimState state{};

void list_changed() {
    state.list_changed = true;
    if (state.timer == nullptr) return;
    if (state.head == nullptr) {
        lv_timer_pause(state.timer);
    } else {
        lv_timer_resume(state.timer);
    }
}

void unlink(lv_anim_t* a) {
    for (lv_anim_t** link = &state.head; *link != nullptr; link = &(*link)->next) {
        if (*link == a) {
            *link = a->next;
            break;
        }
    }
    list_changed();
}

// Runs a callback of `a`; false when it deleted `a`.
template <typename Call>
bool call_back(lv_anim_t* a, Call call) {
    CallFrame frame{a, false, state.calls};
    state.calls = &frame;
    call();
    state.calls = frame.outer;
    return !frame.deleted;
}

// Every callback in progress of `a` learns that `a` is gone.
void mark_deleted(const lv_anim_t* a) {
    for (CallFrame* frame = state.calls; frame != nullptr; frame = frame->outer) {
        if (frame->anim == a) frame->deleted = true;
    }
}

// Applies a value through the exec callbacks; false when they deleted the animation.
bool apply(lv_anim_t* a, int32_t value) {
    if (value == a->current_value) return true;
    a->current_value = value;
    if (a->exec_cb != nullptr && !call_back(a, [&] { a->exec_cb(a->var, value); })) return false;
    if (a->custom_exec_cb != nullptr && !call_back(a, [&] { a->custom_exec_cb(a, value); })) {
        return false;
    }
    return true;
}

// The end of a run: the next phase begins with the time beyond the end, or the animation is
// done. False when it no longer exists.
bool run_ended(lv_anim_t* a) {
    const int32_t over = a->act_time - static_cast<int32_t>(a->duration);
    if (!a->playback_now && a->repeat_cnt > 0 && a->repeat_cnt != LV_ANIM_REPEAT_INFINITE) {
        a->repeat_cnt--;
    }
    if (a->repeat_cnt == 0 && (a->playback_duration == 0 || a->playback_now)) {
        // Out of the list first, so the callbacks see it ended.
        unlink(a);
        if (a->completed_cb != nullptr) call_back(a, [&] { a->completed_cb(a); });
        if (a->deleted_cb != nullptr) call_back(a, [&] { a->deleted_cb(a); });
        lv_free(a);
        return false;
    }
    a->act_time = over - static_cast<int32_t>(a->repeat_delay);
    if (a->playback_duration != 0) {
        if (!a->playback_now) a->act_time = over - static_cast<int32_t>(a->playback_delay);
        a->playback_now = !a->playback_now;
        const int32_t start = a->start_value;
        a->start_value = a->end_value;
        a->end_value = start;
        const uint32_t duration = a->duration;
        a->duration = a->playback_duration;
        a->playback_duration = duration;
    }
    return true;
}

// Moves the animation to `now`.
void step(lv_anim_t* a, uint32_t now) {
    const int32_t elapsed = static_cast<int32_t>(now - a->last_timer_run);
    a->last_timer_run = now;
    if (!a->start_cb_called) {
        if (a->act_time + elapsed < 0) {
            a->act_time += elapsed;
            return;
        }
        a->start_cb_called = 1;
        if (a->start_cb != nullptr && !call_back(a, [&] { a->start_cb(a); })) return;
    }
    a->act_time += elapsed;
    while (a->act_time >= 0) {
        const int32_t time = a->act_time;
        const bool ended = time >= static_cast<int32_t>(a->duration);
        if (ended) a->act_time = static_cast<int32_t>(a->duration);
        const int32_t value = a->path_cb(a);
        a->act_time = time;
        if (!apply(a, value) || !ended) return;
        const int32_t over = time - static_cast<int32_t>(a->duration);
        if (!run_ended(a)) return;
        // A next phase of no length at all (no delay, no duration) waits for the next pass, so
        // a repeating animation of zero duration cannot hold the engine.
        if (over - a->act_time + static_cast<int32_t>(a->duration) == 0) return;
    }
}

void anim_timer(lv_timer_t* /*timer*/) {
    const uint32_t now = lv_tick_get();
    state.round = !state.round;
    for (lv_anim_t* a = state.head; a != nullptr;) {
        state.list_changed = false;
        if (a->run_round != state.round) {
            a->run_round = state.round;
            step(a, now);
        }
        a = state.list_changed ? state.head : a->next;
    }
}

}  // namespace

void lv_anim_core_init(void) {
    state = AnimState{};
    state.timer = lv_timer_create(anim_timer, LV_DEF_REFR_PERIOD, nullptr);
    lv_timer_pause(state.timer);
}

void lv_anim_core_deinit(void) {
    lv_anim_delete_all();
    lv_timer_delete(state.timer);
    state.timer = nullptr;
}

void lv_anim_init(lv_anim_t* a) {
    *a = lv_anim_t{};
    a->duration = 500;
    a->start_value = 0;
    a->end_value = 100;
    a->current_value = INT32_MIN;
    a->repeat_cnt = 1;
    a->path_cb = lv_anim_path_linear;
    a->early_apply = 1;
}

void lv_anim_set_var(lv_anim_t* a, void* var) {
    a->var = var;
}
void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb) {
    a->exec_cb = exec_cb;
}
void lv_anim_set_custom_exec_cb(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb) {
    a->custom_exec_cb = exec_cb;
}
void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end) {
    a->start_value = start;
    a->end_value = end;
}
void lv_anim_set_duration(lv_anim_t* a, uint32_t duration) {
    a->duration = duration;
}
void lv_anim_set_delay(lv_anim_t* a, uint32_t delay) {
    a->act_time = -static_cast<int32_t>(delay);
}
void lv_anim_set_playback_duration(lv_anim_t* a, uint32_t duration) {
    a->playback_duration = duration;
}
void lv_anim_set_playback_delay(lv_anim_t* a, uint32_t delay) {
    a->playback_delay = delay;
}
void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t count) {
    a->repeat_cnt = count;
}
void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t delay) {
    a->repeat_delay = delay;
}
void lv_anim_set_early_apply(lv_anim_t* a, bool en) {
    a->early_apply = en;
}
void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb) {
    a->path_cb = path_cb;
}
void lv_anim_set_bezier3_param(lv_anim_t* a, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    a->parameter.bezier3 = {x1, y1, x2, y2};
}
void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t start_cb) {
    a->start_cb = start_cb;
}
void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t completed_cb) {
    a->completed_cb = completed_cb;
}
void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t deleted_cb) {
    a->deleted_cb = deleted_cb;
}
void lv_anim_set_user_data(lv_anim_t* a, void* user_data) {
    a->user_data = user_data;
}
void* lv_anim_get_user_data(const lv_anim_t* a) {
    return a->user_data;
}
uint32_t lv_anim_get_delay(const lv_anim_t* a) {
    return a->act_time < 0 ? static_cast<uint32_t>(-a->act_time) : 0;
}

lv_anim_t* lv_anim_start(const lv_anim_t* a) {
    // Copied first: `a` may be a running animation that the deletion below ends.
    const lv_anim_t copy = *a;
    // One animation per variable and exec callback (a null exec callback would match all).
    if (copy.exec_cb != nullptr) lv_anim_delete(copy.var, copy.exec_cb);
    auto* running = static_cast<lv_anim_t*>(lv_malloc(sizeof(lv_anim_t)));
    LV_ASSERT_MALLOC(running);
    *running = copy;
    if (copy.var == a) running->var = running;
    running->next = nullptr;
    running->run_round = state.round;  // it moves from the next pass on
    running->last_timer_run = lv_tick_get();
    running->playback_now = 0;
    running->start_cb_called = 0;
    lv_anim_t** tail = &state.head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = running;
    list_changed();
    if (running->early_apply && !apply(running, running->start_value)) return nullptr;
    return running;
}

bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb) {
    bool deleted = false;
    lv_anim_t** link = &state.head;
    while (*link != nullptr) {
        lv_anim_t* a = *link;
        if ((var == nullptr || a->var == var) && (exec_cb == nullptr || a->exec_cb == exec_cb)) {
            *link = a->next;
            mark_deleted(a);
            if (a->deleted_cb != nullptr) a->deleted_cb(a);
            lv_free(a);
            deleted = true;
            list_changed();
            link = &state.head;  // the deleted callback may have changed the list
        } else {
            link = &a->next;
        }
    }
    return deleted;
}

void lv_anim_delete_all(void) {
    lv_anim_delete(nullptr, nullptr);
}

lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb) {
    for (lv_anim_t* a = state.head; a != nullptr; a = a->next) {
        if (a->var == var && (exec_cb == nullptr || a->exec_cb == exec_cb)) return a;
    }
    return nullptr;
}

uint32_t lv_anim_count_running(void) {
    uint32_t count = 0;
    for (const lv_anim_t* a = state.head; a != nullptr; a = a->next) count++;
    return count;
}
