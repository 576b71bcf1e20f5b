// The scheduler of the host kernel: the CPU token, the ready lists, blocking and waking, the
// tick, the scheduler's start and end and its suspension.
//
// Scheduling is strictly by priority: the highest ready task holds the CPU token. A task that
// readies a higher-priority task gives the token away at the end of that kernel call; tasks of
// equal priority take turns at tick boundaries (the running task goes to the back of its ready
// list). A task preempted by a higher-priority one keeps its place at the front of its list.
#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "kernel_internal.h"

namespace vk {

std::mutex g_kernel_mutex;
Kernel K;
SideTable<TCB, kTcbMagic> g_tasks;
std::atomic<bool> g_attention{false};
std::atomic<bool> g_halted{false};
std::atomic<uint64_t> g_progress{0};
std::condition_variable g_host_cv;
std::condition_variable g_supervisor_cv;

constinit thread_local Context* tl_self = nullptr;
constinit thread_local TCB* tl_task = nullptr;
constinit thread_local uint32_t tl_ipsr = 0;
constinit thread_local bool tl_lock_held = false;
// Where a task's thread goes when the kernel ends it: a frame of the thread's own start routine.
constinit thread_local jmp_buf* tl_exit_jump = nullptr;

TCB* highest_ready() {
    for (int p = configMAX_PRIORITIES - 1; p >= 0; --p) {
        if (!K.ready[p].empty()) return K.ready[p].front_owner();
    }
    return nullptr;
}

bool in_ready_list(const TCB* t) {
    const List* l = t->state_item.list;
    return l >= &K.ready[0] && l < &K.ready[configMAX_PRIORITIES];
}

void account_run_time(TCB* t) {
    uint64_t now = run_clock_us();
    if (t) t->run_time += static_cast<uint32_t>(now - K.last_switch_us);
    K.last_switch_us = now;
}

TCB* checked(TaskHandle_t task) {
    TCB* t = task ? task_of(task) : K.current;
    VK_ASSERT(t != nullptr);
    return t;
}

void check_blocking_allowed() {
    VK_ASSERT(is_holder() && !in_isr() && tl_task != nullptr && K.current == tl_task);
    VK_ASSERT(K.sched == Sched::Running && K.suspended_depth.load(std::memory_order_relaxed) == 0 &&
              !masked());
}

void hand_over(TCB* from, TCB* to) {
    account_run_time(from);
    from->critical_nesting = K.critical_nesting;
    K.current = to;
    K.critical_nesting = to->critical_nesting;
    K.token.store(&to->ctx, std::memory_order_relaxed);
    note_progress();
}

TCB* next_to_run(TCB* self, bool rotate) {
    if (rotate && in_ready_list(self) && K.ready[self->priority].count > 1) {
        List::remove(&self->state_item);
        K.ready[self->priority].push_back(&self->state_item);
    }
    TCB* next = highest_ready();
    VK_ASSERT(next != nullptr);
    return next;
}

namespace {

void switch_to(Lock& lk, TCB* from, TCB* to) {
    hand_over(from, to);
    if (to == K.idle && K.idle_lent) {
        return_to_sleeping_idle();
        wait_token(lk, from);
        return;
    }
    wait_token(lk, from, &to->ctx);
}

// Sleeps while the turn still holds `seen` (or until a spurious wake-up), at most until the host
// clock reads `until_ns` (UINT64_MAX: without limit); true when that time came. The flag and the
// turn are ordered against the giver's (sequentially consistent): either the giver sees the flag
// and wakes the thread, or the thread sees the new turn and does not sleep.
bool sleep_until_turn(Context* self, uint32_t seen, uint64_t until_ns) {
    auto* word = reinterpret_cast<uint32_t*>(&self->turn);
    bool timed_out = false;
    self->asleep.store(true);
    if (self->turn.load() == seen) {
        if (until_ns == UINT64_MAX) {
            syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
        } else {
            const timespec at = {static_cast<time_t>(until_ns / 1000000000u),
                                 static_cast<long>(until_ns % 1000000000u)};
            timed_out = syscall(SYS_futex, word, FUTEX_WAIT_BITSET_PRIVATE, seen, &at, nullptr,
                                FUTEX_BITSET_MATCH_ANY) != 0 &&
                        errno == ETIMEDOUT;
        }
    }
    self->asleep.store(false, std::memory_order_relaxed);
    return timed_out;
}

void idle_task(void*) {
    for (;;) {
        TickType_t expected;
        {
            Lock lk;
            reap_zombies(lk);
            preempt_check(lk);
            if (irq_work_pending() || K.yield_pending) continue;
            uint64_t ew = earliest_wake();
            expected = ew == UINT64_MAX || ew - K.tick64 >= portMAX_DELAY
                           ? portMAX_DELAY
                           : static_cast<TickType_t>(ew - K.tick64);
        }
        if (expected >= configEXPECTED_IDLE_TIME_BEFORE_SLEEP) vPortSuppressTicksAndSleep(expected);
        Lock lk;
        if (!irq_work_pending() && !K.yield_pending) idle_wait(lk);
    }
}

}  // namespace

void Lock::lock() {
    if (tl_lock_held) {
        // Only the crash routine re-enters the kernel from inside a kernel call.
        if (!g_halted.load()) {
            static const char msg[] = "host kernel: kernel lock taken twice\n";
            (void)!write(2, msg, sizeof msg - 1);
            vesk_host_abort();
        }
        return;
    }
    lk_.lock();
    tl_lock_held = true;
}

void task_set_priority(TCB* t, UBaseType_t priority) {
    if (t->priority == priority) return;
    bool was_ready = in_ready_list(t);
    t->priority = priority;
    if (was_ready) {
        List::remove(&t->state_item);
        K.ready[priority].push_back(&t->state_item);
    }
    if (t->event_item.list) {
        List* l = t->event_item.list;
        List::remove(&t->event_item);
        insert_by_priority(l, t);
    }
    request_yield();
}

void request_yield() {
    K.yield_pending = true;
    g_attention.store(true, std::memory_order_relaxed);
}

void add_ready(TCB* t) {
    List::remove(&t->state_item);
    K.ready[t->priority].push_back(&t->state_item);
    if (K.current && t->priority > K.current->priority) request_yield();
}

void insert_by_priority(List* list, TCB* t) {
    t->event_item.key = configMAX_PRIORITIES - 1 - t->priority;
    list->insert_sorted(&t->event_item);
}

bool wake_task(TCB* t, WakeReason why) {
    List::remove(&t->event_item);
    t->wake = why;
    add_ready(t);
    return K.current != nullptr && t->priority > K.current->priority;
}

bool wake_first_waiter(List* event_list) {
    TCB* t = event_list->front_owner();
    if (!t) return false;
    return wake_task(t, WakeReason::Event);
}

uint64_t earliest_wake() {
    ListItem* it = K.delayed.front();
    return it ? it->key : UINT64_MAX;
}

namespace {

// Moves `to`'s turn on; the address to wake with futex_wake when its thread sleeps, else null.
uint32_t* next_turn(Context* to) {
    to->turn.fetch_add(1);
    return to->asleep.load() ? reinterpret_cast<uint32_t*>(&to->turn) : nullptr;
}

void futex_wake(uint32_t* word) {
    if (word) syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void wake_context(Context* to) {
    futex_wake(next_turn(to));
}

void give_token(Context* to) {
    K.token.store(to, std::memory_order_relaxed);
    if (K.idle_lent && to == &K.idle->ctx) {
        return_to_sleeping_idle();
    } else {
        wake_context(to);
    }
    note_progress();
}

void park_forever(Lock& lk) {
    lk.unlock();
    for (;;) pause();
}

// The turn is read under the lock, before the lock is released: a giver changes the token under
// the lock and bumps the turn after, so either the token is seen here or the futex wait returns
// at once. The turn of the task given the token (`wake`) moves on under the lock too: once the
// lock is released that task may run, delete itself and have its entry reused by a new task, so
// its context is not to be touched after that. Only the host call that wakes its thread comes
// after the release, so that the woken thread does not find the lock still held and sleep on it
// once more; that call touches no memory (the entries' memory stays mapped), and a thread it
// wakes without cause, should the entry have been reused, looks at the token and sleeps again.
//
// A task blocked with a time-out may wake itself when it comes and take its turn from the idle
// task (stand_in_for_idle); once it has tried, it waits to be woken like any other.
void wait_token(Lock& lk, TCB* self, Context* wake) {
    bool may_stand_in = true;
    while (K.token.load(std::memory_order_relaxed) != &self->ctx && !self->kill) {
        const uint32_t seen = self->ctx.turn.load();
        uint32_t* woken = wake ? next_turn(wake) : nullptr;
        wake = nullptr;
        const uint64_t until_ns = may_stand_in ? self_wake_at_ns(self) : UINT64_MAX;
        lk.unlock();
        futex_wake(woken);
        const bool timed_out = sleep_until_turn(&self->ctx, seen, until_ns);
        lk.lock();
        if (timed_out) {
            may_stand_in = false;
            stand_in_for_idle(lk, self);
        }
    }
    if (wake) wake_context(wake);
    if (self->kill) {
        lk.unlock();
        longjmp(*tl_exit_jump, 1);
    }
}

bool schedule(Lock& lk, bool rotate) {
    TCB* self = K.current;
    TCB* next = next_to_run(self, rotate);
    if (next == self) return false;
    switch_to(lk, self, next);
    return true;
}

void preempt_check(Lock& lk) {
    for (;;) {
        if (g_halted.load()) {
            if (!is_halting_thread()) park_forever(lk);
            return;
        }
        if (!is_holder()) return;
        note_progress();
        if (in_isr() || masked() || K.sched != Sched::Running) return;
        if (irq_work_pending()) {
            run_irqs(lk);
            continue;
        }
        if (K.yield_pending && K.suspended_depth.load(std::memory_order_relaxed) == 0) {
            bool rotate = K.rotate_pending;
            K.yield_pending = K.rotate_pending = false;
            // A task that has just been given the processor runs its own code before it serves
            // anything further: on a loaded host the next tick may already be due by the time
            // its thread wakes, and serving it at once would rotate the task away unrun.
            if (schedule(lk, rotate)) {
                g_attention.store(true, std::memory_order_relaxed);
                return;
            }
            continue;
        }
        break;
    }
    // What stays pending until the scheduler is resumed keeps the attention up, so that the
    // resumption takes the slow path and serves it.
    g_attention.store(K.yield_pending || K.pended_ticks, std::memory_order_relaxed);
}

TickType_t ticks_until(uint64_t deadline) {
    if (deadline == UINT64_MAX) return portMAX_DELAY;
    return deadline > K.tick64 ? static_cast<TickType_t>(deadline - K.tick64) : 0;
}

uint64_t deadline_after(TickType_t ticks) {
    return ticks == portMAX_DELAY ? UINT64_MAX : K.tick64 + ticks;
}

void block_current(Lock& lk, List* event_list, TickType_t ticks, bool fifo, bool counted) {
    check_blocking_allowed();
    TCB* t = K.current;
    List::remove(&t->state_item);
    t->wake = WakeReason::None;
    if (event_list) {
        if (fifo) {
            event_list->push_back(&t->event_item);
        } else {
            insert_by_priority(event_list, t);
        }
    }
    if (ticks == portMAX_DELAY && !counted) {
        K.waiting_forever.push_back(&t->state_item);
    } else {
        t->state_item.key = K.tick64 + ticks;
        K.delayed.insert_sorted(&t->state_item);
    }
    schedule(lk, false);
}

bool tick_increment_locked() {
    if (K.suspended_depth.load(std::memory_order_relaxed)) {
        ++K.pended_ticks;
        g_attention.store(true, std::memory_order_relaxed);
        return false;
    }
    bool switch_needed = false;
    ++K.tick64;
    if (K.virtual_target < K.tick64) K.virtual_target = K.tick64;
    while (ListItem* it = K.delayed.front()) {
        if (it->key > K.tick64) break;
        switch_needed |= wake_task(it->owner, WakeReason::Timeout);
    }
    TCB* c = K.current;
    if (c && in_ready_list(c) && K.ready[c->priority].count > 1) {
        switch_needed = true;
        K.rotate_pending = true;
    }
    if (switch_needed) request_yield();
    return switch_needed;
}

}  // namespace vk

using namespace vk;

extern "C" {

void vTaskStartScheduler(void) {
    {
        Lock lk;
        VK_ASSERT(K.sched == Sched::NotStarted && tl_task == nullptr && is_holder());
    }
    StaticTask_t* idle_tcb = nullptr;
    StackType_t* idle_stack = nullptr;
    uint32_t idle_words = 0;
    vApplicationGetIdleTaskMemory(&idle_tcb, &idle_stack, &idle_words);
    K.idle = create_task(idle_task, configIDLE_TASK_NAME, idle_words, nullptr, tskIDLE_PRIORITY,
                         idle_stack, idle_tcb);
    timers_start_scheduler_hook();

    Lock lk;
    Context* main_context = tl_self;
    K.sched = Sched::Running;
    K.t0_ns = now_ns();
    K.run_start_us = K.last_switch_us = run_clock_us();
    K.virtual_target = K.tick64;
    start_host_threads();
    TCB* first = highest_ready();
    K.current = first;
    K.critical_nesting = first->critical_nesting;
    give_token(&first->ctx);

    // The reset context now only supervises: it waits for the end of the run.
    g_supervisor_cv.wait(lk.raw(), [] { return K.ending; });
    end_all_tasks(lk);
    stop_host_threads(lk);
    K.sched = Sched::NotStarted;
    K.current = nullptr;
    K.idle = nullptr;
    K.token.store(main_context, std::memory_order_relaxed);
    g_primask = 0;
    g_basepri = 0;
    K.critical_nesting = 0;
}

void vTaskEndScheduler(void) {
    Lock lk;
    VK_ASSERT(is_holder() && !in_isr() && tl_task != nullptr);
    K.ending = true;
    g_supervisor_cv.notify_all();
    K.token.store(nullptr, std::memory_order_relaxed);
    wait_token(lk, tl_task);
    assert_fail(__FILE__, __LINE__);
}

}  // extern "C"

namespace {

// The locked forms of scheduler suspension and resumption, kept apart so that the fast paths
// stay small.
__attribute__((noinline)) void suspend_all_locked() {
    Lock lk;
    VK_ASSERT(!in_isr());
    K.suspended_depth.store(K.suspended_depth.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
}

__attribute__((noinline)) BaseType_t resume_all_locked() {
    Lock lk;
    const uint32_t depth = K.suspended_depth.load(std::memory_order_relaxed);
    VK_ASSERT(depth > 0 && !in_isr());
    K.suspended_depth.store(depth - 1, std::memory_order_relaxed);
    if (depth > 1) return pdFALSE;
    while (K.pended_ticks) {
        --K.pended_ticks;
        tick_increment_locked();
    }
    bool yielded = K.yield_pending && K.sched == Sched::Running;
    preempt_check(lk);
    return yielded ? pdTRUE : pdFALSE;
}

}  // namespace

extern "C" {

// Only the token holder changes the suspension depth (interrupts only read it, on the holder's
// thread), so it does so without the kernel lock; resuming takes the lock only when the depth
// returns to 0 with something to serve (pended ticks, a pending yield, an interrupt).
void vTaskSuspendAll(void) {
    if (!unlocked_path_open()) return suspend_all_locked();
    K.suspended_depth.store(K.suspended_depth.load(std::memory_order_relaxed) + 1,
                            std::memory_order_relaxed);
}

BaseType_t xTaskResumeAll(void) {
    if (!unlocked_path_open()) return resume_all_locked();
    const uint32_t depth = K.suspended_depth.load(std::memory_order_relaxed);
    VK_ASSERT(depth > 0);
    if (depth == 1 && !nothing_to_serve()) return resume_all_locked();
    K.suspended_depth.store(depth - 1, std::memory_order_relaxed);
    note_progress();
    return pdFALSE;
}

namespace {

BaseType_t scheduler_state() {
    if (K.sched == Sched::NotStarted) return taskSCHEDULER_NOT_STARTED;
    return K.suspended_depth.load(std::memory_order_relaxed) ? taskSCHEDULER_SUSPENDED
                                                             : taskSCHEDULER_RUNNING;
}

}  // namespace

// The token holder reads what only holders change without the lock.
BaseType_t xTaskGetSchedulerState(void) {
    if (is_holder()) return scheduler_state();
    Lock lk;
    return scheduler_state();
}

}  // extern "C"
