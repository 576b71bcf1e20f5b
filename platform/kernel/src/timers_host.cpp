// The timer task and its command queue.
//
// The task waits on its command queue until the next timer expires; it runs expired timers'
// callbacks, then the commands that arrived, in order. Callbacks and pended functions run in the
// timer task with the kernel lock released; they must not block.
#include <new>

#include "kernel_internal.h"
#include "queue.h"
#include "timers.h"

namespace vk {
namespace {

// Keeps software timers for the kernel. Each API call validates the timer handle, stamps a Command
// with the current 64-bit tick and puts it on a fixed-size queue. The timer task is the only
// consumer: it fires due timers, sleeps on the queue until the earliest expiry, then drains every
// queued command. Timers sit in the active list sorted by absolute expiry, and commands re-key
// them there. g_timers belongs to one kernel generation, so every entry point calls ensure_state
// before touching it.
constexpr uint32_t kTimerMagic = 0x546d7252u;
// A negative id, apart from the tmrCOMMAND codes; such commands carry no timer and run their
// function without the kernel lock.
constexpr BaseType_t kCommandPend = -1;

struct Timer {
    ListItem item;  // in the active list, keyed by expiry (tick64); first member
    const char* name = nullptr;
    TickType_t period = 0;
    void* id = nullptr;
    TimerCallbackFunction_t callback = nullptr;
    bool auto_reload = false;
};
SideTable<Timer, kTimerMagic> g_timer_objects;

TimerHandle_t handle_of(const Timer* t) {
    return static_cast<TimerHandle_t>(SideTable<Timer, kTimerMagic>::block_of(t));
}

struct Command {
    BaseType_t id;
    TimerHandle_t timer;  // looked up when the command runs: a deleted timer's commands do nothing
    uint64_t issued;      // tick count when the command was issued
    TickType_t value;
    PendedFunction_t function;
    void* parameter1;
    uint32_t parameter2;
};

// Per kernel instance; rebuilt when a fresh kernel starts (tests run many in one process).
struct TimerState {
    // Compared with g_kernel_generation: a mismatch means the queue and list belong to an earlier
    // kernel and must be rebuilt.
    uint32_t generation = 0;
    StaticQueue_t queue_buffer{};
    Command queue_storage[configTIMER_QUEUE_LENGTH]{};
    QueueHandle_t queue = nullptr;
    List active;
    TaskHandle_t task = nullptr;
};
TimerState g_timers;

// Valid only because item is Timer's first member, so the list item and the timer share an
// address.
Timer* timer_of(ListItem* item) {
    return reinterpret_cast<Timer*>(item);
}

// Callers hold the kernel lock; an unknown or deleted handle stops at the assertion.
Timer* checked(TimerHandle_t handle) {
    Timer* t = g_timer_objects.find(handle);
    VK_ASSERT(t != nullptr);
    return t;
}

// Locks only for the check and hands the handle back, so a Command can be built without holding
// the lock during a possibly blocking send.
TimerHandle_t checked_handle(TimerHandle_t handle) {
    Lock lk;
    checked(handle);
    return handle;
}

// Creates the command queue and the active list once per kernel instance. Called with the
// kernel lock released (the queue's own creation takes it).
void ensure_state() {
    bool fresh;
    {
        Lock lk;
        fresh = g_timers.generation != g_kernel_generation;
        if (fresh) {
            g_timers.generation = g_kernel_generation;
            g_timers.active.init();
            g_timers.task = nullptr;
        }
    }
    if (fresh) {
        g_timers.queue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(Command),
                                            reinterpret_cast<uint8_t*>(g_timers.queue_storage),
                                            &g_timers.queue_buffer);
    }
}

// Removing first means a restart moves an already active timer instead of linking it twice.
void activate(Timer* t, uint64_t expiry) {
    List::remove(&t->item);
    t->item.key = expiry;
    g_timers.active.insert_sorted(&t->item);
}

void run_command(const Command& c) {
    if (c.id == kCommandPend) {
        c.function(c.parameter1, c.parameter2);
        return;
    }
    Lock lk;
    Timer* t = g_timer_objects.find(c.timer);
    if (t == nullptr) return;
    switch (c.id) {
        case tmrCOMMAND_START:
        case tmrCOMMAND_RESET:
            // Expiry counts from when the command was issued, not when it runs: issued at tick 100
            // with period 50 and run at 103, it expires at 150.
            activate(t, c.issued + t->period);
            break;
        case tmrCOMMAND_CHANGE_PERIOD:
            VK_ASSERT(c.value > 0);
            t->period = c.value;
            activate(t, c.issued + t->period);
            break;
        case tmrCOMMAND_STOP:
            List::remove(&t->item);
            break;
        case tmrCOMMAND_DELETE:
            List::remove(&t->item);
            // Unlinked before destruction so the active list never holds freed storage.
            g_timer_objects.destroy(t);
            break;
        default:
            VK_ASSERT(false);
    }
}

// Runs the callback of every timer that has expired by now, once per period passed.
void run_expired() {
    for (;;) {
        Timer* t;
        uint32_t calls = 1;
        {
            Lock lk;
            ListItem* it = g_timers.active.front();
            // The list is sorted by expiry, so if the front has not expired, none has.
            if (!it || it->key > K.tick64) return;
            t = timer_of(it);
            List::remove(it);
            if (t->auto_reload) {
                // Catches up missed periods: key 100, period 10, now 125 gives next 110, then 120
                // (calls 2), then 130 (calls 3), so three callbacks and a new expiry at 130. A
                // one-shot timer just stays unlinked, which makes it inactive.
                uint64_t next = it->key + t->period;
                while (next <= K.tick64) {
                    next += t->period;
                    ++calls;
                }
                // The callbacks then run after this scope has released the lock, so they may issue
                // timer commands.
                activate(t, next);
            }
        }
        while (calls--) t->callback(handle_of(t));
    }
}

void timer_task(void*) {
    for (;;) {
        run_expired();
        TickType_t wait;
        {
            Lock lk;
            ListItem* next = g_timers.active.front();
            // With no active timer, the task blocks until a command arrives.
            wait = next ? ticks_until(next->key) : portMAX_DELAY;
        }
        Command c;
        // A timeout means a timer is due, so the loop goes back to run_expired.
        if (xQueueReceive(g_timers.queue, &c, wait) != pdPASS) continue;
        run_command(c);
        while (xQueueReceive(g_timers.queue, &c, 0) == pdPASS) run_command(c);
    }
}

uint64_t now64() {
    Lock lk;
    return K.tick64;
}

}  // namespace

// The queue must exist before the task starts receiving on it. The handle is stored under the lock
// because xTimerGetTimerDaemonTaskHandle reads it.
void timers_start_scheduler_hook() {
    ensure_state();
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t words = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &words);
    TCB* t = create_task(timer_task, configTIMER_TASK_NAME, words, nullptr,
                         configTIMER_TASK_PRIORITY, stack, tcb);
    Lock lk;
    g_timers.task = vk::handle_of(t);
}

}  // namespace vk

using namespace vk;

extern "C" {

TimerHandle_t xTimerCreateStatic(const char* name, TickType_t period, BaseType_t auto_reload,
                                 void* timer_id, TimerCallbackFunction_t callback,
                                 StaticTimer_t* buffer) {
    VK_ASSERT(period > 0 && callback != nullptr && buffer != nullptr);
    ensure_state();
    Lock lk;
    // The timer starts unlinked, so it is inactive until a start command runs.
    Timer* t = g_timer_objects.create(buffer);
    t->name = name;
    t->period = period;
    t->id = timer_id;
    t->callback = callback;
    t->auto_reload = auto_reload != pdFALSE;
    return handle_of(t);
}

BaseType_t xTimerGenericCommandFromTask(TimerHandle_t timer, BaseType_t command, TickType_t value,
                                        BaseType_t* higher_priority_task_woken,
                                        TickType_t ticks_to_wait) {
    (void)higher_priority_task_woken;
    ensure_state();
    // The tick is captured here, at the call, so later queueing delay does not push the expiry
    // back.
    Command c{command, checked_handle(timer), now64(), value, nullptr, nullptr, 0};
    // Before the scheduler runs nothing could take a command off a full queue: never wait then.
    if (xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) ticks_to_wait = 0;
    return xQueueSend(g_timers.queue, &c, ticks_to_wait);
}

BaseType_t xTimerGenericCommandFromISR(TimerHandle_t timer, BaseType_t command, TickType_t value,
                                       BaseType_t* higher_priority_task_woken,
                                       TickType_t ticks_to_wait) {
    (void)ticks_to_wait;
    ensure_state();
    Command c{command, checked_handle(timer), now64(), value, nullptr, nullptr, 0};
    // ticks_to_wait is ignored: a send from an interrupt never blocks.
    return xQueueSendFromISR(g_timers.queue, &c, higher_priority_task_woken);
}

BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                  TickType_t ticks_to_wait) {
    VK_ASSERT(function != nullptr);
    ensure_state();
    // A pended function needs neither a timer nor a tick.
    Command c{kCommandPend, nullptr, 0, 0, function, parameter1, parameter2};
    if (xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) ticks_to_wait = 0;
    return xQueueSend(g_timers.queue, &c, ticks_to_wait);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1,
                                         uint32_t parameter2,
                                         BaseType_t* higher_priority_task_woken) {
    VK_ASSERT(function != nullptr);
    ensure_state();
    Command c{kCommandPend, nullptr, 0, 0, function, parameter1, parameter2};
    return xQueueSendFromISR(g_timers.queue, &c, higher_priority_task_woken);
}

void* pvTimerGetTimerID(TimerHandle_t timer) {
    Lock lk;
    return checked(timer)->id;
}

void vTimerSetTimerID(TimerHandle_t timer, void* timer_id) {
    Lock lk;
    checked(timer)->id = timer_id;
}

BaseType_t xTimerIsTimerActive(TimerHandle_t timer) {
    Lock lk;
    // A timer is active exactly when its item is linked; a fired one-shot or a stopped timer is
    // unlinked.
    return checked(timer)->item.list != nullptr ? pdTRUE : pdFALSE;
}

TickType_t xTimerGetPeriod(TimerHandle_t timer) {
    Lock lk;
    return checked(timer)->period;
}

TickType_t xTimerGetExpiryTime(TimerHandle_t timer) {
    Lock lk;
    // The 64-bit key is truncated to TickType_t. After a stop or a one-shot firing, it still holds
    // the last expiry.
    return static_cast<TickType_t>(checked(timer)->item.key);
}

const char* pcTimerGetName(TimerHandle_t timer) {
    Lock lk;
    return checked(timer)->name;
}

void vTimerSetReloadMode(TimerHandle_t timer, BaseType_t auto_reload) {
    Lock lk;
    checked(timer)->auto_reload = auto_reload != pdFALSE;
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    Lock lk;
    // Null until the scheduler hook has created the task for the current kernel instance.
    return g_timers.generation == g_kernel_generation ? g_timers.task : nullptr;
}

}  // extern "C"
