// The timer record.
#pragma once

#include "lv_timer.h"

struct lv_timer_t {
    lv_timer_t* next;
    uint32_t period;
    uint32_t last_run;  // tick of the last run, or of the creation, reset or ready
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count;  // runs still to come; -1 without end
    uint32_t pass;         // the handler's pass in which it last ran
    bool paused;
    bool auto_delete;  // deleted after its last run (else paused)
};
