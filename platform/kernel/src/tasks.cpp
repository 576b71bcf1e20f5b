// Tasks and the scheduler of the host kernel.
//
// Scheduling is strictly by priority: the highest ready task holds the CPU token. A task that
// readies a higher-priority task gives the token away at the end of that kernel call; tasks of
// equal priority take turns at tick boundaries (the running task goes to the back of its ready
// list). A task preempted by a higher-priority one keeps its place at the front of its list.
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "kernel_internal.h"

namespace vk {

std::mutex g_kernel_mutex;
Kernel K;
SideTable<TCB, kTcbMagic> g_tasks;
std::atomic<bool> g_attention{false};
std::atomic<bool> g_halted{false};
std::atomic<uint64_t> g_progress{0};
std::condition_variable g_host_cv;
std::condition_variable g_tick_cv;
std::condition_variable g_supervisor_cv;

constinit thread_local Context* tl_self = nullptr;
constinit thread_local TCB* tl_task = nullptr;
constinit thread_local uint32_t tl_ipsr = 0;
constinit thread_local bool tl_lock_held = false;
// Where a task's thread goes when the kernel ends it: a frame of the thread's own start routine.
constinit thread_local jmp_buf* tl_exit_jump = nullptr;

namespace {

// The thread of a deleted task that still has to be joined, with the memory it ran on. Kept
// apart from the task's control block, which belongs to the caller once the task is deleted.
struct Zombie {
    pthread_t thread;
    uint8_t* host_map;
    size_t host_map_size;
    uint8_t* altstack;
};

// The zombies, in host memory that grows as needed (any number of tasks may delete themselves
// before the idle task joins them; the firmware's heap is no place for the kernel's state).
class ZombieStack {
  public:
    bool empty() const { return count_ == 0; }
    void push(const Zombie& z) {
        if (count_ == capacity_) grow();
        items_[count_++] = z;
    }
    Zombie pop() { return items_[--count_]; }

  private:
    void grow() {
        const size_t capacity = capacity_ ? capacity_ * 2 : page_size() / sizeof(Zombie);
        void* mem = mmap(nullptr, capacity * sizeof(Zombie), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        VK_ASSERT(mem != MAP_FAILED);
        if (items_) {
            memcpy(mem, items_, count_ * sizeof(Zombie));
            munmap(items_, capacity_ * sizeof(Zombie));
        }
        items_ = static_cast<Zombie*>(mem);
        capacity_ = capacity;
    }

    Zombie* items_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};
ZombieStack g_zombies;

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

void unlink_all(TCB* t) {
    if (t->all_prev)
        t->all_prev->all_next = t->all_next;
    else
        K.all_head = t->all_next;
    if (t->all_next)
        t->all_next->all_prev = t->all_prev;
    else
        K.all_tail = t->all_prev;
    t->all_next = t->all_prev = nullptr;
    --K.task_count;
}

void account_run_time(TCB* t) {
    uint64_t now = run_clock_us();
    if (t) t->run_time += static_cast<uint32_t>(now - K.last_switch_us);
    K.last_switch_us = now;
}

void switch_to(Lock& lk, TCB* from, TCB* to) {
    account_run_time(from);
    from->critical_nesting = K.critical_nesting;
    K.current = to;
    K.critical_nesting = to->critical_nesting;
    give_token(&to->ctx);
    wait_token(lk, from);
}

eTaskState state_of(const TCB* t) {
    if (t == K.current) return eRunning;
    const List* l = t->state_item.list;
    if (in_ready_list(t)) return eReady;
    if (l == &K.delayed || l == &K.waiting_forever) return eBlocked;
    if (l == &K.suspended) return eSuspended;
    return eDeleted;
}

// The least free stack a task has had, in words of its declared stack: every stack figure the
// kernel reports comes from here. The task runs on its host stack, which is larger (the host's
// frames are too); the bytes it has used there, from its thread's entry frame down to the
// deepest byte that no longer holds the paint, are taken from the declared size, down to 0. The
// stack of a thread that has not yet taken the kernel lock is not read (the thread may be writing
// its first frames at this moment): such a task has used none of it.
configSTACK_DEPTH_TYPE stack_high_water_words(const TCB* t) {
    if (!t->started) return t->stack_words;
    const uint8_t* deepest = deepest_unpainted(t->host_map + page_size(), t->entry_frame);
    const size_t used = static_cast<size_t>(t->entry_frame - deepest);
    const size_t declared = static_cast<size_t>(t->stack_words) * sizeof(StackType_t);
    return static_cast<configSTACK_DEPTH_TYPE>(
        used >= declared ? 0 : (declared - used) / sizeof(StackType_t));
}

void release_host_memory(uint8_t* host_map, size_t host_map_size, uint8_t* altstack) {
    if (host_map) munmap(host_map, host_map_size);
    if (altstack) munmap(altstack, kAltStackSize);
}

// Ends the thread of a task that is not running: it leaves at its wake-up and is joined.
void end_task_thread(Lock& lk, TCB* t) {
    t->kill = true;
    t->ctx.cv.notify_all();
    pthread_t thread = t->thread;
    uint8_t* map = t->host_map;
    size_t map_size = t->host_map_size;
    uint8_t* alt = t->altstack;
    lk.unlock();
    pthread_join(thread, nullptr);
    release_host_memory(map, map_size, alt);
    lk.lock();
    g_tasks.destroy(t);
}

void* task_thread(void* arg) {
    TCB* t = static_cast<TCB*>(arg);
    tl_self = &t->ctx;
    tl_task = t;
    tl_ipsr = 0;
    install_altstack(t);
    jmp_buf exit_jump;
    tl_exit_jump = &exit_jump;
    if (setjmp(exit_jump) == 0) {
        TaskFunction_t code;
        void* parameters;
        {
            Lock lk;
            t->started = true;
            t->entry_frame = static_cast<const uint8_t*>(__builtin_frame_address(0));
            wait_token(lk, t);
            code = t->code;
            parameters = t->parameters;
        }
        code(parameters);
        // A task function must never return.
        assert_fail(__FILE__, __LINE__);
    }
    // The kernel ended this task; the thread's memory is released by whoever joins it.
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    sigaltstack(&disable, nullptr);
    return nullptr;
}

}  // namespace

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

namespace {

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

void give_token(Context* to) {
    K.token.store(to, std::memory_order_relaxed);
    to->cv.notify_one();
    note_progress();
}

void park_forever(Lock& lk) {
    lk.unlock();
    for (;;) pause();
}

void wait_token(Lock& lk, TCB* self) {
    self->ctx.cv.wait(lk.raw(), [&] {
        return K.token.load(std::memory_order_relaxed) == &self->ctx || self->kill;
    });
    if (self->kill) {
        lk.unlock();
        longjmp(*tl_exit_jump, 1);
    }
}

bool schedule(Lock& lk, bool rotate) {
    TCB* self = K.current;
    if (rotate && in_ready_list(self) && K.ready[self->priority].count > 1) {
        List::remove(&self->state_item);
        K.ready[self->priority].push_back(&self->state_item);
    }
    TCB* next = highest_ready();
    VK_ASSERT(next != nullptr);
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

TCB* create_task(TaskFunction_t code, const char* name, uint32_t stack_depth, void* parameters,
                 UBaseType_t priority, StackType_t* stack, StaticTask_t* buffer) {
    VK_ASSERT(code != nullptr && stack != nullptr && buffer != nullptr && stack_depth > 0);
    VK_ASSERT(tl_self != nullptr);
    if (priority >= configMAX_PRIORITIES) priority = configMAX_PRIORITIES - 1;

    TCB* t;
    {
        Lock lk;
        t = g_tasks.create(buffer);
    }
    t->state_item.owner = t->event_item.owner = t;
    if (name) {
        strncpy(t->name, name, sizeof t->name - 1);
        t->name[sizeof t->name - 1] = '\0';
    }
    t->priority = t->base_priority = priority;
    t->stack = stack;
    t->stack_words = stack_depth;
    t->code = code;
    t->parameters = parameters;

    // The host stack: a guard page, then the stack, painted so that its high-water mark shows.
    size_t page = page_size();
    size_t size = (K.host_stack_size + page - 1) / page * page;
    t->host_map_size = size + page;
    t->host_map = map_host_stack(size);
    t->altstack = map_altstack();

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, t->host_map + page, size);
    keep_on_task_cpu(&attr, K.task_cpu);
    int rc = pthread_create(&t->thread, &attr, task_thread, t);
    pthread_attr_destroy(&attr);
    VK_ASSERT(rc == 0);

    Lock lk;
    t->all_prev = K.all_tail;
    if (K.all_tail)
        K.all_tail->all_next = t;
    else
        K.all_head = t;
    K.all_tail = t;
    ++K.task_count;
    t->number = ++K.next_number;
    add_ready(t);
    preempt_check(lk);
    return t;
}

void reap_zombies(Lock& lk) {
    while (!g_zombies.empty()) {
        Zombie z = g_zombies.pop();
        lk.unlock();
        pthread_join(z.thread, nullptr);
        release_host_memory(z.host_map, z.host_map_size, z.altstack);
        lk.lock();
    }
}

void kernel_reset_state() {
    SideTableBase::forget_all_tables();
    K.~Kernel();
    new (&K) Kernel();
    for (auto& l : K.ready) l.init();
    K.delayed.init();
    K.waiting_forever.init();
    K.suspended.init();
}

void end_all_tasks(Lock& lk) {
    K.shutdown = true;
    g_host_cv.notify_all();
    while (TCB* t = K.all_head) {
        List::remove(&t->state_item);
        List::remove(&t->event_item);
        unlink_all(t);
        end_task_thread(lk, t);
    }
    reap_zombies(lk);
}

}  // namespace vk

using namespace vk;

extern "C" {

TaskHandle_t xTaskCreateStatic(TaskFunction_t code, const char* name, uint32_t stack_depth,
                               void* parameters, UBaseType_t priority, StackType_t* stack_buffer,
                               StaticTask_t* task_buffer) {
    // The handle is the control block, whatever the task did before this returns (a task of
    // higher priority may already have run and deleted itself).
    create_task(code, name, stack_depth, parameters, priority, stack_buffer, task_buffer);
    return reinterpret_cast<TaskHandle_t>(task_buffer);
}

void vTaskDelete(TaskHandle_t task) {
    Lock lk;
    TCB* t = checked(task);
    VK_ASSERT(!in_isr());
    List::remove(&t->state_item);
    List::remove(&t->event_item);
    unlink_all(t);
    if (t == K.current && tl_task == t) {
        // Deleting oneself: the thread is joined later, by the idle task or at the end of the run.
        g_zombies.push({t->thread, t->host_map, t->host_map_size, t->altstack});
        account_run_time(t);
        g_tasks.destroy(t);
        TCB* next = highest_ready();
        VK_ASSERT(next != nullptr);
        K.current = next;
        K.critical_nesting = next->critical_nesting;
        give_token(&next->ctx);
        lk.unlock();
        longjmp(*tl_exit_jump, 1);
    }
    end_task_thread(lk, t);
    preempt_check(lk);
}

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

void vTaskDelay(TickType_t ticks) {
    Lock lk;
    check_blocking_allowed();
    if (ticks == 0) {
        K.yield_pending = K.rotate_pending = true;
    } else {
        block_current(lk, nullptr, ticks, false, true);
    }
    preempt_check(lk);
}

void vTaskSuspend(TaskHandle_t task) {
    Lock lk;
    TCB* t = checked(task);
    List::remove(&t->state_item);
    List::remove(&t->event_item);
    // A notification wait ends too: a notification that comes meanwhile is kept (the task sees it
    // when resumed) but does not ready the task.
    for (uint8_t& state : t->notify_state) {
        if (state == NotifyWaiting) state = NotifyNone;
    }
    t->suspended = true;
    K.suspended.push_back(&t->state_item);
    if (t == K.current && tl_task == t) {
        check_blocking_allowed();
        schedule(lk, false);
    }
    preempt_check(lk);
}

void vTaskResume(TaskHandle_t task) {
    Lock lk;
    TCB* t = checked(task);
    if (t->suspended && t->state_item.list == &K.suspended) {
        t->suspended = false;
        add_ready(t);
    }
    preempt_check(lk);
}

BaseType_t xTaskResumeFromISR(TaskHandle_t task) {
    Lock lk;
    TCB* t = checked(task);
    if (t->suspended && t->state_item.list == &K.suspended) {
        t->suspended = false;
        add_ready(t);
        return K.current && t->priority > K.current->priority ? pdTRUE : pdFALSE;
    }
    return pdFALSE;
}

void vTaskPrioritySet(TaskHandle_t task, UBaseType_t priority) {
    Lock lk;
    TCB* t = checked(task);
    if (priority >= configMAX_PRIORITIES) priority = configMAX_PRIORITIES - 1;
    bool inherited = t->priority != t->base_priority;
    t->base_priority = priority;
    if (!inherited || priority > t->priority) task_set_priority(t, priority);
    preempt_check(lk);
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t task) {
    Lock lk;
    return checked(task)->priority;
}

UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t task) {
    return uxTaskPriorityGet(task);
}

TickType_t xTaskGetTickCount(void) {
    if (unlocked_path_open() && nothing_to_serve()) {
        note_progress();
        return static_cast<TickType_t>(K.tick64);
    }
    Lock lk;
    preempt_check(lk);
    return static_cast<TickType_t>(K.tick64);
}

TickType_t xTaskGetTickCountFromISR(void) {
    Lock lk;
    return static_cast<TickType_t>(K.tick64);
}

void vTaskSetTimeOutState(TimeOut_t* timeout) {
    Lock lk;
    timeout->xOverflowCount = static_cast<BaseType_t>(K.tick64 >> 32);
    timeout->xTimeOnEntering = static_cast<TickType_t>(K.tick64);
}

BaseType_t xTaskCheckForTimeOut(TimeOut_t* timeout, TickType_t* ticks_to_wait) {
    Lock lk;
    if (*ticks_to_wait == portMAX_DELAY) return pdFALSE;
    uint64_t entered =
        (static_cast<uint64_t>(static_cast<uint32_t>(timeout->xOverflowCount)) << 32) |
        timeout->xTimeOnEntering;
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
    VK_ASSERT(K.tick64 + ticks_to_jump < earliest_wake());
    K.tick64 += ticks_to_jump;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    if (is_holder()) return handle_of(K.current);
    Lock lk;
    return handle_of(K.current);
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    Lock lk;
    return handle_of(K.idle);
}

char* pcTaskGetName(TaskHandle_t task) {
    Lock lk;
    return checked(task)->name;
}

eTaskState eTaskGetState(TaskHandle_t task) {
    Lock lk;
    if (task == nullptr) return eInvalid;
    TCB* t = task_of(task);
    return t ? state_of(t) : eDeleted;
}

configSTACK_DEPTH_TYPE uxTaskGetStackHighWaterMark2(TaskHandle_t task) {
    Lock lk;
    return stack_high_water_words(checked(task));
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t task) {
    return uxTaskGetStackHighWaterMark2(task);
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    Lock lk;
    return K.task_count;
}

UBaseType_t uxTaskGetSystemState(TaskStatus_t* status_array, UBaseType_t array_size,
                                 configRUN_TIME_COUNTER_TYPE* total_run_time) {
    UBaseType_t n = 0;
    {
        Lock lk;
        if (array_size < K.task_count) return 0;
        if (K.sched == Sched::Running) account_run_time(K.current);
        for (TCB* t = K.all_head; t; t = t->all_next) {
            TaskStatus_t& s = status_array[n++];
            s.xHandle = handle_of(t);
            s.pcTaskName = t->name;
            s.eCurrentState = state_of(t);
            s.usStackHighWaterMark = stack_high_water_words(t);
            s.xTaskNumber = t->number;
            s.uxCurrentPriority = t->priority;
            s.uxBasePriority = t->base_priority;
            s.ulRunTimeCounter = t->run_time;
            s.pxStackBase = t->stack;
            s.pxTopOfStack = t->stack + t->stack_words - 1;
            s.pxEndOfStack = t->stack + t->stack_words - 1;
        }
    }
    if (total_run_time) *total_run_time = vesk_port_run_time_counter();
    return n;
}

configRUN_TIME_COUNTER_TYPE ulTaskGetIdleRunTimeCounter(void) {
    Lock lk;
    if (!K.idle) return 0;
    if (K.current == K.idle) account_run_time(K.idle);
    return K.idle->run_time;
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index, void* value) {
    Lock lk;
    VK_ASSERT(index >= 0 &&
              index < static_cast<BaseType_t>(configNUM_THREAD_LOCAL_STORAGE_POINTERS));
    checked(task)->tls[index] = value;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index) {
    VK_ASSERT(index >= 0 &&
              index < static_cast<BaseType_t>(configNUM_THREAD_LOCAL_STORAGE_POINTERS));
    if (is_holder()) return checked(task)->tls[index];
    Lock lk;
    return checked(task)->tls[index];
}

}  // extern "C"

namespace {

BaseType_t notify_locked(TCB* t, UBaseType_t index, uint32_t value, eNotifyAction action,
                         uint32_t* previous_value) {
    VK_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    if (previous_value) *previous_value = t->notify_value[index];
    uint8_t old_state = t->notify_state[index];
    switch (action) {
        case eNoAction:
            break;
        case eSetBits:
            t->notify_value[index] |= value;
            break;
        case eIncrement:
            ++t->notify_value[index];
            break;
        case eSetValueWithOverwrite:
            t->notify_value[index] = value;
            break;
        case eSetValueWithoutOverwrite:
            if (old_state == NotifyReceived) return pdFAIL;
            t->notify_value[index] = value;
            break;
    }
    t->notify_state[index] = NotifyReceived;
    if (old_state == NotifyWaiting) wake_task(t, WakeReason::Event);
    return pdPASS;
}

}  // namespace

extern "C" {

BaseType_t xTaskGenericNotify(TaskHandle_t task, UBaseType_t index, uint32_t value,
                              eNotifyAction action, uint32_t* previous_value) {
    Lock lk;
    BaseType_t r = notify_locked(checked(task), index, value, action, previous_value);
    preempt_check(lk);
    return r;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t task, UBaseType_t index, uint32_t value,
                                     eNotifyAction action, uint32_t* previous_value,
                                     BaseType_t* higher_priority_task_woken) {
    Lock lk;
    TCB* t = checked(task);
    bool was_waiting = t->notify_state[index] == NotifyWaiting;
    BaseType_t r = notify_locked(t, index, value, action, previous_value);
    if (was_waiting && K.current && t->priority > K.current->priority &&
        higher_priority_task_woken) {
        *higher_priority_task_woken = pdTRUE;
    }
    return r;
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t clear_on_entry,
                                  uint32_t clear_on_exit, uint32_t* value,
                                  TickType_t ticks_to_wait) {
    Lock lk;
    VK_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB* t = K.current;
    VK_ASSERT(t != nullptr && tl_task == t && !in_isr());
    if (t->notify_state[index] != NotifyReceived) {
        t->notify_value[index] &= ~clear_on_entry;
        t->notify_state[index] = NotifyWaiting;
        if (ticks_to_wait > 0) block_current(lk, nullptr, ticks_to_wait);
    }
    if (value) *value = t->notify_value[index];
    BaseType_t r = pdFALSE;
    if (t->notify_state[index] == NotifyReceived) {
        t->notify_value[index] &= ~clear_on_exit;
        r = pdTRUE;
    }
    t->notify_state[index] = NotifyNone;
    preempt_check(lk);
    return r;
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t task, UBaseType_t index,
                                   BaseType_t* higher_priority_task_woken) {
    xTaskGenericNotifyFromISR(task, index, 0, eIncrement, nullptr, higher_priority_task_woken);
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t index, BaseType_t clear_on_exit,
                                 TickType_t ticks_to_wait) {
    Lock lk;
    VK_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB* t = K.current;
    VK_ASSERT(t != nullptr && tl_task == t && !in_isr());
    if (t->notify_value[index] == 0) {
        t->notify_state[index] = NotifyWaiting;
        if (ticks_to_wait > 0) block_current(lk, nullptr, ticks_to_wait);
    }
    uint32_t v = t->notify_value[index];
    if (v) t->notify_value[index] = clear_on_exit ? 0 : v - 1;
    t->notify_state[index] = NotifyNone;
    preempt_check(lk);
    return v;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t task, UBaseType_t index) {
    Lock lk;
    VK_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB* t = checked(task);
    if (t->notify_state[index] != NotifyReceived) return pdFALSE;
    t->notify_state[index] = NotifyNone;
    return pdTRUE;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t task, UBaseType_t index,
                                       uint32_t bits_to_clear) {
    Lock lk;
    VK_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    TCB* t = checked(task);
    uint32_t v = t->notify_value[index];
    t->notify_value[index] &= ~bits_to_clear;
    return v;
}

// The kernel's own tasks take their memory from the application; these defaults serve builds
// without the core runtime's heap (the kernel's own tests).
__attribute__((weak)) void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack,
                                                         uint32_t* stack_words) {
    static StaticTask_t idle_tcb;
    static StackType_t idle_stack[configMINIMAL_STACK_SIZE];
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *stack_words = configMINIMAL_STACK_SIZE;
}

__attribute__((weak)) void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack,
                                                          uint32_t* stack_words) {
    static StaticTask_t timer_tcb;
    static StackType_t timer_stack[configTIMER_TASK_STACK_DEPTH];
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *stack_words = configTIMER_TASK_STACK_DEPTH;
}

}  // extern "C"
