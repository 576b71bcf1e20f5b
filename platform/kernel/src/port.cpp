// The host port's life cycle: configuration, a fresh kernel with the calling thread as the reset
// context, the end of it, preemption points, and the test fixture that runs a body as a task.
#include <stddef.h>

#include "kernel_internal.h"

namespace vk {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kDefaultHostStack = 1024 * 1024;
#else
constexpr size_t kDefaultHostStack = 256 * 1024;
#endif

Context g_main_context;

struct TestBody {
    void (*fn)(void*);
    void* context;
};

void test_body_task(void* p) {
    auto* body = static_cast<TestBody*>(p);
    body->fn(body->context);
    vTaskEndScheduler();
}

}  // namespace

uint32_t g_kernel_generation = 0;

__attribute__((weak)) void timers_start_scheduler_hook() {}

}  // namespace vk

using namespace vk;

extern "C" {

void vesk_port_config_default(VeskPortConfig* config) {
    *config = VeskPortConfig{};
    config->clock = VeskPortClockWall;
    config->watchdog_ms = 500;
}

void vesk_port_init(const VeskPortConfig* config) {
    Lock lk;
    VK_ASSERT(K.sched == Sched::NotStarted && K.all_head == nullptr);
    kernel_reset_state();
    if (config) {
        K.config = *config;
    } else {
        vesk_port_config_default(&K.config);
    }
    resolve_clock(K.config.clock);
    K.tick_start = K.tick64 = K.virtual_target = K.config.tick_start;
    K.host_stack_size = K.config.host_stack_size ? K.config.host_stack_size : kDefaultHostStack;
    K.task_cpu = host_cpu_for_tasks();
    ++g_kernel_generation;
    g_primask = 0;
    g_basepri = 0;
    g_attention = false;
    tl_self = &g_main_context;
    tl_task = nullptr;
    tl_ipsr = 0;
    K.token.store(&g_main_context, std::memory_order_relaxed);
    ensure_thread_altstack();
}

void vesk_port_deinit(void) {
    Lock lk;
    VK_ASSERT(K.sched == Sched::NotStarted);
    end_all_tasks(lk);
    kernel_reset_state();
    // No kernel until the next set-up: host threads still waiting on this one see it shut down.
    K.shutdown = true;
    g_host_cv.notify_all();
    g_primask = 0;
    g_basepri = 0;
    tl_self = nullptr;
}

bool vesk_port_in_firmware_context(void) {
    if (tl_self == nullptr) return false;
    if (tl_task != nullptr) return true;
    Lock lk;
    return K.sched == Sched::NotStarted;
}

void vesk_port_preemption_point(void) {
    if (tl_self == nullptr) return;
    if (is_holder()) note_progress();
    if (nothing_to_serve()) return;
    Lock lk;
    preempt_check(lk);
}

void vesk_port_test_run(const VeskPortConfig* config, void (*body)(void*), void* context,
                        UBaseType_t priority) {
    static StaticTask_t body_tcb;
    static StackType_t body_stack[1024];
    vesk_port_init(config);
    TestBody b{body, context};
    xTaskCreateStatic(test_body_task, "TestBody", 1024, &b, priority, body_stack, &body_tcb);
    vTaskStartScheduler();
    vesk_port_deinit();
}

}  // extern "C"
