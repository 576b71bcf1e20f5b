// Tasks of the host kernel from creation to deletion: each task's thread, its host stack and
// alternate signal stack, and the joining of the threads of deleted tasks.
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "kernel_internal.h"

namespace vk {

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

void release_host_memory(uint8_t* host_map, size_t host_map_size, uint8_t* altstack) {
    if (host_map) munmap(host_map, host_map_size);
    if (altstack) munmap(altstack, kAltStackSize);
}

// Ends the thread of a task that is not running: it leaves at its wake-up and is joined.
void end_task_thread(Lock& lk, TCB* t) {
    t->kill = true;
    t->ctx.cv.notify_all();  // the idle task, asleep with the token
    wake_context(&t->ctx);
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
            t->processor_clock_known =
                pthread_getcpuclockid(pthread_self(), &t->processor_clock) == 0;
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

bool zombies_waiting() {
    return !g_zombies.empty();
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
        give_token(&next->ctx);  // a lent idle task is woken: it has this thread to join
        lk.unlock();
        longjmp(*tl_exit_jump, 1);
    }
    end_task_thread(lk, t);
    preempt_check(lk);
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
