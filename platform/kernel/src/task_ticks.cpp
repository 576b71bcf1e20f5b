// Kernel calls on the tick count: reading it, time-outs measured in it, and stepping it.
#include "kernel_internal.h"

using namespace vk;

extern "C" {

TickType_t xTaskGetTickCount(void) {
    // A fast path without the kernel lock, taken only when nothing is pending.
    if (unlocked_path_open() && nothing_to_serve()) {
        note_progress();
        return static_cast<TickType_t>(K.tick64);
    }
    Lock lk;
    // The locked path serves pending work first, so the count read afterwards takes it into
    // account.
    preempt_check(lk);
    return static_cast<TickType_t>(K.tick64);
}

TickType_t xTaskGetTickCountFromISR(void) {
    Lock lk;
    return static_cast<TickType_t>(K.tick64);
}

void vTaskSetTimeOutState(TimeOut_t* timeout) {
    Lock lk;
    // The 64-bit count is split into its high and low 32-bit halves.
    timeout->xOverflowCount = static_cast<BaseType_t>(K.tick64 >> 32);
    timeout->xTimeOnEntering = static_cast<TickType_t>(K.tick64);
}

BaseType_t xTaskCheckForTimeOut(TimeOut_t* timeout, TickType_t* ticks_to_wait) {
    Lock lk;
    // An endless wait never times out.
    if (*ticks_to_wait == portMAX_DELAY) return pdFALSE;
    uint64_t entered =
        (static_cast<uint64_t>(static_cast<uint32_t>(timeout->xOverflowCount)) << 32) |
        timeout->xTimeOnEntering;
    // For example, entry at 100, now 130, wait 50: 20 ticks remain and the entry point moves to
    // 130.
    uint64_t elapsed = K.tick64 - entered;
    if (elapsed < *ticks_to_wait) {
        *ticks_to_wait -= static_cast<TickType_t>(elapsed);
        timeout->xOverflowCount = static_cast<BaseType_t>(K.tick64 >> 32);
        timeout->xTimeOnEntering = static_cast<TickType_t>(K.tick64);
        return pdFALSE;
    }
    *ticks_to_wait = 0;
    return pdTRUE;
}

BaseType_t xTaskIncrementTick(void) {
    Lock lk;
    return tick_increment_locked() ? pdTRUE : pdFALSE;
}

void vTaskStepTick(TickType_t ticks_to_jump) {
    Lock lk;
    // A jump must end before the earliest delayed task's wake-up, or that wake-up would be
    // skipped.
    VK_ASSERT(K.tick64 + ticks_to_jump < earliest_wake());
    K.tick64 += ticks_to_jump;
}

}  // extern "C"
