// Internals of the host kernel shared by its source files.
//
// Locking: every piece of scheduler state lives in `K` and is guarded by `g_kernel_mutex`,
// except the emulated core registers (mask, critical nesting), which only the token holder
// touches. Firmware code runs with the mutex released; the token decides who runs.
//
// Only the token holder changes the scheduler's state and that of the kernel's objects (its
// interrupts run on its own thread; host threads queue interrupts, move the clocks and read a few
// fields, under the mutex), and the token passes from holder to holder under the mutex, which
// orders each holder's changes before the next holder's. So the holder may read, without the
// mutex, anything only holders change, and change without it what no host thread reads: the
// kernel's fast paths (scheduler suspension, uncontended mutexes, the current task's own
// fields) do so when `unlocked_path_open` and there is nothing to serve (no attention).
#pragma once

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "FreeRTOS.h"
#include "klist.h"
#include "side_table.h"
#include "task.h"
#include "vesk_port.h"

namespace vk {

extern std::mutex g_kernel_mutex;
// The kernel's thread-locals are constant-initialised: other files reach them directly, without
// the wrapper a dynamic initialisation would need.
extern constinit thread_local bool tl_lock_held;

// Holds the kernel mutex. A thread that already holds it may only re-enter once the world is
// halted (the crash routine asking the kernel for names and figures from inside a kernel call);
// such a Lock does not own the mutex and never waits on a condition.
class Lock {
  public:
    Lock() : lk_(g_kernel_mutex, std::defer_lock) { lock(); }
    ~Lock() {
        if (lk_.owns_lock()) {
            tl_lock_held = false;
            lk_.unlock();
        }
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock();
    void unlock() {
        if (lk_.owns_lock()) {
            tl_lock_held = false;
            lk_.unlock();
        }
    }
    // For condition waits: the mutex is released and taken again inside the wait.
    std::unique_lock<std::mutex>& raw() { return lk_; }

  private:
    std::unique_lock<std::mutex> lk_;
};

// A thread that can hold the CPU token: a task, or the reset context. A task's thread that waits
// for the token sleeps on `turn`, a futex word bumped whenever the token (or the task's end) comes
// to it: the giver bumps it under the kernel lock (see wait_token), before the woken thread can
// run and end. The idle task, once it holds the token with nothing to do, sleeps on `cv`.
struct Context {
    std::condition_variable cv;
    std::atomic<uint32_t> turn{0};
    // The thread is in (or about to enter) its futex wait: only then does a giver make the host
    // call that wakes it.
    std::atomic<bool> asleep{false};
};

enum class WakeReason : uint8_t { None, Event, Timeout };
enum NotifyState : uint8_t { NotifyNone = 0, NotifyWaiting = 1, NotifyReceived = 2 };

constexpr uint32_t kTcbMagic = 0x7C8B0A5Eu;

// A task's host state; its control block (StaticTask_t) holds the handle of it.
struct TCB {
    ListItem state_item;  // ready, delayed, waiting-for-ever or suspended list
    ListItem event_item;  // wait list of a kernel object
    UBaseType_t priority = 0;
    UBaseType_t base_priority = 0;
    UBaseType_t mutexes_held = 0;
    UBaseType_t number = 0;
    char name[configMAX_TASK_NAME_LEN] = {};
    StackType_t* stack = nullptr;  // the declared stack (caller memory)
    uint32_t stack_words = 0;
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS] = {};
    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
    uint8_t notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
    WakeReason wake = WakeReason::None;
    // Event-group wait of this task: the awaited bits, the options, and the bits at wake-up.
    uint32_t group_wait_bits = 0;
    uint8_t group_wait_options = 0;
    uint32_t group_result = 0;
    bool suspended = false;  // by vTaskSuspend
    bool kill = false;       // the thread leaves at its next wake-up
    uint32_t critical_nesting = 0;
    configRUN_TIME_COUNTER_TYPE run_time = 0;
    TaskFunction_t code = nullptr;
    void* parameters = nullptr;
    TCB* all_next = nullptr;  // every live task, in creation order
    TCB* all_prev = nullptr;

    // Host side.
    Context ctx;
    pthread_t thread{};
    uint8_t* host_map = nullptr;  // guard page followed by the host stack
    size_t host_map_size = 0;
    uint8_t* altstack = nullptr;  // mapped with the task, installed by its thread
    // The thread has taken the kernel lock once: from then on what it wrote on its stack is seen
    // by whoever takes the lock after it (the stack figures read it).
    bool started = false;
    // The thread's processor-time clock, which the watchdog reads (set as the thread starts).
    clockid_t processor_clock{};
    bool processor_clock_known = false;
    // The frame the thread's code starts from: above it the host keeps the thread's own data
    // (its thread-local storage among it), which is no use of the stack by the task.
    const uint8_t* entry_frame = nullptr;
};

extern SideTable<TCB, kTcbMagic> g_tasks;

// The task whose control block is `task` (null when it holds no live task), and back.
inline TCB* task_of(const void* task) {
    return g_tasks.find(task);
}
inline TaskHandle_t handle_of(const TCB* t) {
    return t ? static_cast<TaskHandle_t>(SideTable<TCB, kTcbMagic>::block_of(t)) : nullptr;
}

// Size of each task thread's alternate signal stack (fault reports run on it).
constexpr size_t kAltStackSize = 256 * 1024;

enum class Sched : uint8_t { NotStarted, Running };

// A request to run a handler once as an interrupt (vesk_port_irq_run).
struct IrqRequest {
    uint32_t exception;
    VeskPortIsr handler;
    void* context;
    uint64_t seq;
};
constexpr uint32_t kIrqQueueSize = 64;

struct Kernel {
    // Holder of the CPU token: changed under the mutex, read without it by `is_holder`.
    std::atomic<Context*> token{nullptr};
    TCB* current = nullptr;  // the running (or interrupted) task
    Sched sched = Sched::NotStarted;
    // vTaskSuspendAll nesting: changed by the token holder alone, without the mutex on the fast
    // path.
    std::atomic<uint32_t> suspended_depth{0};
    uint32_t pended_ticks = 0;

    uint64_t tick64 = 0;          // the tick count, never wrapping internally
    uint64_t virtual_target = 0;  // virtual and manual clocks: the count to catch up to

    List ready[configMAX_PRIORITIES];
    List delayed;          // blocked with a time-out, by wake tick
    List waiting_forever;  // blocked without a time-out
    List suspended;        // vTaskSuspend
    TCB* all_head = nullptr;
    TCB* all_tail = nullptr;
    TCB* zombies = nullptr;  // self-deleted tasks whose thread still has to be joined
    uint32_t task_count = 0;
    UBaseType_t next_number = 0;
    TCB* idle = nullptr;

    bool yield_pending = false;
    bool rotate_pending = false;

    // Critical-section nesting of the token holder (the masks are g_primask and g_basepri).
    uint32_t critical_nesting = 0;

    // Interrupts: the controller, whose request line `irq_signalled` is (set when it signals,
    // cleared when it has nothing more to give), and the handlers queued by vesk_port_irq_run.
    const VeskPortInterruptController* irq_controller = nullptr;
    bool irq_signalled = false;
    IrqRequest irq_queue[kIrqQueueSize] = {};
    uint32_t irq_head = 0;
    uint32_t irq_count = 0;
    uint64_t irq_next_seq = 1;
    uint64_t irq_done_seq = 0;

    // Clock. Under the virtual clock with a board attached (`jumps`), `clock` is the wall clock's
    // and the clock it reads jumps over the stretches where every task waits.
    VeskPortClock clock = VeskPortClockWall;
    bool jumps = false;
    uint64_t tick_start = 0;
    uint64_t t0_ns = 0;  // the clock (now_ns) at scheduler start
    bool idle_sleeping = false;
    // The idle task's turn was taken, while it slept with the token, by a task that woke itself at
    // its time-out (stand_in_for_idle): the idle task's thread still sleeps in idle_wait, and the
    // processor goes back to it without waking that thread unless it has something to do.
    bool idle_lent = false;
    uint32_t task_advancers = 0;       // tasks inside vesk_port_advance
    uint64_t host_advance_target = 0;  // a host thread's vesk_port_advance target (0: none)

    // Run-time statistics (microseconds of run_clock_us).
    uint64_t run_start_us = 0;
    uint64_t last_switch_us = 0;
    uint64_t isr_time_us = 0;

    // Ending.
    bool ending = false;
    bool shutdown = false;

    VeskPortConfig config{};
    size_t host_stack_size = 0;
    int task_cpu = -1;  // the host processor of every task's thread (-1: any)
};

extern Kernel K;
// Something for the token holder to serve at its next preemption point: set whenever an
// interrupt is pended or queued, a tick comes due (the wall clock's tick thread raises it at each
// tick boundary; the virtual and manual clocks when they move), a yield is requested, or ticks
// are pended while the scheduler is suspended. While it is clear, the holder's fast paths skip
// the preemption check.
extern std::atomic<bool> g_attention;
extern std::atomic<bool> g_halted;
extern std::atomic<uint32_t> g_primask;  // emulated PRIMASK of the token holder
extern std::atomic<uint32_t> g_basepri;  // emulated BASEPRI of the token holder
extern uint32_t g_kernel_generation;     // counts vesk_port_init calls (fresh kernels)
// Changes at each preemption point of the token holder; the watchdog looks only for change.
extern std::atomic<uint64_t> g_progress;
extern std::condition_variable g_host_cv;  // host threads waiting for interrupts or idleness
extern std::condition_variable g_supervisor_cv;

extern constinit thread_local Context* tl_self;
extern constinit thread_local TCB* tl_task;
extern constinit thread_local uint32_t tl_ipsr;
extern constinit thread_local jmp_buf* tl_exit_jump;

inline bool is_holder() {
    return tl_self != nullptr && K.token.load(std::memory_order_relaxed) == tl_self;
}
inline bool in_isr() {
    return tl_ipsr != 0;
}
// The calling thread holds the token as a task or the reset context (not as an interrupt) and
// the world is not halted: it may take a fast path without the kernel lock.
inline bool unlocked_path_open() {
    return !in_isr() && is_holder() && !g_halted.load(std::memory_order_relaxed);
}
// Nothing for the token holder to serve (see g_attention).
inline bool nothing_to_serve() {
    return !g_attention.load(std::memory_order_relaxed);
}
// A store, not a locked add: only the token holder counts, and the watchdog looks for change.
inline void note_progress() {
    g_progress.store(g_progress.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
// A host thread waiting on the kernel that it found at `generation` stops waiting once that kernel
// shuts down or is gone: its state may already be reset, or be a fresh kernel's, when the waiter
// gets the lock back.
inline bool kernel_gone(uint32_t generation) {
    return K.shutdown || g_kernel_generation != generation;
}
inline bool masked() {
    return g_primask.load(std::memory_order_relaxed) != 0 ||
           g_basepri.load(std::memory_order_relaxed) != 0;
}

// The clock: the host's monotonic clock plus what it has jumped (port_clock.cpp).
uint64_t now_ns();
uint64_t now_us();
// Sets K.clock from a configured source; true when the clock jumps (a virtual clock with a board).
bool resolve_clock(VeskPortClock clock);
// The run-time statistics' clock (microseconds): host time under the wall clock; under the
// virtual and manual clocks the time of the tick count (1000 us a tick), so that a task is given
// the ticks that passed while it held the processor and the figures repeat from run to run.
uint64_t run_clock_us();

// Scheduler (scheduler.cpp).
TCB* highest_ready();
bool in_ready_list(const TCB* t);
// Charges the run-time statistics' time since the last switch to `t` (none when null).
void account_run_time(TCB* t);
// The task of a handle, or the running task for a null handle; a handle of no live task is a
// broken invariant.
TCB* checked(TaskHandle_t task);
// The running task may block: it holds the processor as a task, the scheduler runs and is not
// suspended, and interrupts are not masked.
void check_blocking_allowed();
void add_ready(TCB* t);
void request_yield();
void preempt_check(Lock& lk);
// The task to run after `self`, the running task: the highest ready one, `self` among its equals
// going to the back of their list first when `rotate` (its turn ended at a tick or a yield).
TCB* next_to_run(TCB* self, bool rotate);
// The processor's bookkeeping for a switch from `from` to `to` (its run time, critical nesting,
// the current task and the token); waking `to`'s thread is the caller's.
void hand_over(TCB* from, TCB* to);
// Gives the processor to the highest ready task; true when the caller had to wait for it.
bool schedule(Lock& lk, bool rotate);
// Blocks the running task for at most `ticks` (portMAX_DELAY: without limit), on an object's wait
// list when one is given: by priority, or in arrival order when `fifo` is set.
// portMAX_DELAY waits without limit unless `counted`: vTaskDelay counts every delay, the largest
// too, as the kernel API does.
void block_current(Lock& lk, List* event_list, TickType_t ticks, bool fifo = false,
                   bool counted = false);
// Ticks left until a deadline (tick64 value); portMAX_DELAY for none.
TickType_t ticks_until(uint64_t deadline);
uint64_t deadline_after(TickType_t ticks);

// A blocking operation's time-out across several blocks: a woken task retries its operation (a
// task that outranks it may have taken what it waited for) and blocks again for the time left.
class Deadline {
  public:
    explicit Deadline(TickType_t ticks) : ticks_(ticks), at_(deadline_after(ticks)) {}
    // No time left: a wait of 0 ticks, or one whose time ran out while it was blocked.
    bool expired() const { return ticks_ == 0 || (waited_ && ticks_until(at_) == 0); }
    // Whether the task has blocked at least once.
    bool waited() const { return waited_; }
    // Blocks the running task on `list` (by priority) for the time left.
    void block(Lock& lk, List* list) {
        block_current(lk, list, ticks_until(at_));
        waited_ = true;
    }

  private:
    TickType_t ticks_;
    uint64_t at_;
    bool waited_ = false;
};

// Changes a task's effective priority (priority inheritance), keeping the lists in order.
void task_set_priority(TCB* t, UBaseType_t priority);
// Wakes the highest-priority waiter of an object's wait list; true when it outranks the running
// task.
bool wake_first_waiter(List* event_list);
bool wake_task(TCB* t, WakeReason why);
void insert_by_priority(List* list, TCB* t);
uint64_t earliest_wake();  // UINT64_MAX when nothing is delayed
bool tick_increment_locked();
// Waits, with the lock held on entry and on return, until `self` holds the token; a task the
// kernel ends leaves here. `wake` (when given) is woken once the lock is released, before the
// wait: the other side of a switch.
void wait_token(Lock& lk, TCB* self, Context* wake = nullptr);
// Hands the token to `to` and wakes its thread (with the lock held: the woken thread waits for the
// lock once; switches between tasks go through wait_token's `wake` instead). An idle task whose
// turn was lent (K.idle_lent) is woken only when it has something to do.
void give_token(Context* to);
// Wakes the thread of `to` from its wait for the token.
void wake_context(Context* to);
void park_forever(Lock& lk);

// Task lifecycle (task_lifecycle.cpp).
void kernel_reset_state();
TCB* create_task(TaskFunction_t code, const char* name, uint32_t stack_depth, void* parameters,
                 UBaseType_t priority, StackType_t* stack, StaticTask_t* buffer);
void reap_zombies(Lock& lk);
// Deleted tasks whose threads the idle task has yet to join.
bool zombies_waiting();
// Ends every task and joins its thread (end of a test run, or de-initialisation).
void end_all_tasks(Lock& lk);
// True on the thread that stopped the world for the crash routine.
bool is_halting_thread();

// Interrupts (port_interrupts.cpp): whether the controller requests an interrupt or a handler is
// queued to run; whether the token holder has interrupt work (those, or a tick due); serving it.
bool interrupt_pending();
bool irq_work_pending();
void run_irqs(Lock& lk);

// Clock (port_clock.cpp).
uint64_t clock_target();      // the tick count the clock has reached
void systick_default(void*);  // the tick's handler without an interrupt controller
void kick();                  // wakes the idle context when it sleeps
void idle_wait(Lock& lk);
// The host clock's reading (CLOCK_MONOTONIC, nanoseconds) at which the thread of `t`, blocked
// with a time-out, wakes by itself to take its turn (stand_in_for_idle); UINT64_MAX when it
// waits to be woken. Only on the wall clock without jumps, with the tick thread running.
uint64_t self_wake_at_ns(const TCB* t);
// On the thread of `self`, woken by its own time-out: when the idle task sleeps with the token,
// takes the processor as the idle task's wake-up would (serving the tick that ends the wait and
// whatever else is pending) without waking the idle task's thread, and gives it to the highest
// ready task, `self` when nothing outranks it.
void stand_in_for_idle(Lock& lk, TCB* self);
// The processor goes back to the idle task while its thread sleeps on (K.idle_lent): that thread
// is woken only when the idle task has something to do.
void return_to_sleeping_idle();
uint64_t wall_tick_now();
void start_host_threads();
// Wakes the wall clock's tick thread at once (from any thread, the lock held or not).
void tick_thread_notify();
void stop_host_threads(Lock& lk);

// Watchdog (port_watchdog.cpp): its host thread, woken to notice a halt or the end of a run, and
// when the idle task stops sleeping (with the kernel lock held).
void watchdog_start();
void watchdog_wake();
void watchdog_idle_ended();
void watchdog_join();

// Host stacks (host_stacks.cpp). The paint of a stack's bytes that no frame has reached.
constexpr uint8_t kStackPaint = 0xA5;
size_t page_size();
// A guard page followed by `stack_bytes` (a multiple of the page size) of painted stack; the
// whole mapping is released with munmap.
uint8_t* map_host_stack(size_t stack_bytes);
// The first byte in [low, high) that no longer holds the paint (high when none).
const uint8_t* deepest_unpainted(const uint8_t* low, const uint8_t* high);

// The host processor of the tasks' threads (host_cpu.cpp): chosen when a kernel is set up (-1
// when none can be), and given to each task's thread when it is created.
int host_cpu_for_tasks();
void keep_on_task_cpu(pthread_attr_t* attr, int cpu);

// Faults (port_faults.cpp): each thread's alternate signal stack. A task's is mapped when the
// task is created, so that whoever ends the task releases it whether or not its thread has run,
// and installed by the task's thread.
void ensure_thread_altstack();
uint8_t* map_altstack();
void install_altstack(const TCB* t);

// The timer task's start with the scheduler (timers_host.cpp; nothing without software timers).
void timers_start_scheduler_hook();

[[noreturn]] void assert_fail(const char* file, int line);

}  // namespace vk

#define VK_ASSERT(x)                                     \
    do {                                                 \
        if (!(x)) ::vk::assert_fail(__FILE__, __LINE__); \
    } while (0)
