// The IP stack's OS layer on the core runtime: time, protection sections, mutexes, semaphores,
// mailboxes, threads, the per-thread netconn semaphores and the core-lock check.
//
// A primitive failing where the stack cannot handle it (a wait without limit that fails, a
// release that fails, a bad argument) stops the system; time-outs, empty and full mailboxes are
// handed back to the stack as its own values.
#include <lwip/mem.h>
#include <lwip/stats.h>
#include <lwip/sys.h>
#include <lwip/tcpip.h>

#include <stdlib.h>

#include <atomic>

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/mutex.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/thread.h>

namespace {

// The thread-local slot that holds a prepared thread's netconn semaphore.
constexpr uint32_t kNetconnSemaphoreSlot = 0;

// The stack's short protection sections (SYS_ARCH_PROTECT), which may nest.
VeskMutex* lwip_protect_mutex = nullptr;

// The stack's thread, once it runs; the core-lock check applies from then on.
std::atomic<VeskThreadId> lwip_tcpip_thread{nullptr};

uint32_t wait_ticks(u32_t timeout_ms) {
    // The stack's 0 means "without limit".
    return timeout_ms == 0 ? VeskWaitForever : vesk_ms_to_ticks(timeout_ms);
}

int32_t thread_body(void* context) {
    auto* wrapper = static_cast<ThreadWrapper*>(context);
    wrapper->function(wrapper->arg);
    // The stack's own thread never returns. A function that does ends its thread; the wrapper
    // stays, since its creator may still hold the handle.
    return 0;
}

}  // namespace

extern "C" {

void sys_init(void) {
    vesk_check(lwip_protect_mutex == nullptr);
    lwip_protect_mutex = vesk_mutex_alloc(VeskMutexTypeRecursive);
}

u32_t sys_now(void) {
    // A tick is a millisecond.
    return vesk_get_tick();
}

sys_prot_t sys_arch_protect(void) {
    vesk_check(vesk_mutex_acquire(lwip_protect_mutex, VeskWaitForever) == VeskStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t pval) {
    (void)pval;
    vesk_check(vesk_mutex_release(lwip_protect_mutex) == VeskStatusOk);
}

err_t sys_mutex_new(sys_mutex_t* mutex) {
    vesk_check(mutex != nullptr && mutex->mutex == nullptr);
    mutex->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    SYS_STATS_INC_USED(mutex);
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
    vesk_check(vesk_mutex_acquire(mutex->mutex, VeskWaitForever) == VeskStatusOk);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
    vesk_check(vesk_mutex_release(mutex->mutex) == VeskStatusOk);
}

void sys_mutex_free(sys_mutex_t* mutex) {
    vesk_mutex_free(mutex->mutex);
    mutex->mutex = nullptr;
    SYS_STATS_DEC(mutex.used);
}

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    vesk_check(sem != nullptr && count < 2);
    sem->semaphore = vesk_semaphore_alloc(1, count);
    SYS_STATS_INC_USED(sem);
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) {
    // A binary semaphore already signalled stays signalled: the stack's semaphores count one
    // event at a time.
    vesk_semaphore_release(sem->semaphore);
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout) {
    const VeskStatus status = vesk_semaphore_acquire(sem->semaphore, wait_ticks(timeout));
    if (timeout != 0 && status == VeskStatusErrorTimeout) return SYS_ARCH_TIMEOUT;
    vesk_check(status == VeskStatusOk);
    return 1;
}

void sys_sem_free(sys_sem_t* sem) {
    vesk_semaphore_free(sem->semaphore);
    sem->semaphore = nullptr;
    SYS_STATS_DEC(sem.used);
}

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    vesk_check(mbox != nullptr && size > 0);
    mbox->queue = vesk_message_queue_alloc(static_cast<uint32_t>(size), sizeof(void*));
    SYS_STATS_INC_USED(mbox);
    return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    vesk_check(vesk_message_queue_put(mbox->queue, &msg, VeskWaitForever) == VeskStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    if (vesk_message_queue_put(mbox->queue, &msg, 0) == VeskStatusOk) return ERR_OK;
    // A full mailbox is the stack's out-of-memory error: lwIP's ERR_MEM (-1), which its callers
    // expect of a mailbox that cannot take a message now.
    SYS_STATS_INC(mbox.err);
    return ERR_MEM;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
    // A put without waiting works from an interrupt as from a thread.
    return sys_mbox_trypost(mbox, msg);
}

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
    void* received = nullptr;
    const VeskStatus status = vesk_message_queue_get(mbox->queue, &received, wait_ticks(timeout));
    if (timeout != 0 && status == VeskStatusErrorTimeout) {
        if (msg != nullptr) *msg = nullptr;
        return SYS_ARCH_TIMEOUT;
    }
    vesk_check(status == VeskStatusOk);
    // A null message pointer discards the message.
    if (msg != nullptr) *msg = received;
    return 1;
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    void* received = nullptr;
    if (vesk_message_queue_get(mbox->queue, &received, 0) != VeskStatusOk) {
        if (msg != nullptr) *msg = nullptr;
        return SYS_MBOX_EMPTY;
    }
    if (msg != nullptr) *msg = received;
    return 0;
}

void sys_mbox_free(sys_mbox_t* mbox) {
    vesk_message_queue_free(mbox->queue);
    mbox->queue = nullptr;
    SYS_STATS_DEC(mbox.used);
}

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn thread, void* arg, int stacksize,
                            int prio) {
    // The priority is not used: the stack's threads run at the kernel's normal priority.
    (void)prio;
    vesk_check(thread != nullptr && stacksize > 0);
    // From the system heap, as the thread's object and stack are; never freed (see thread_body).
    auto* wrapper = static_cast<ThreadWrapper*>(malloc(sizeof(ThreadWrapper)));
    vesk_check(wrapper != nullptr);
    wrapper->function = thread;
    wrapper->arg = arg;
    wrapper->thread =
        vesk_thread_alloc_ex(name, static_cast<size_t>(stacksize), thread_body, wrapper);
    vesk_thread_start(wrapper->thread);
    return wrapper;
}

sys_sem_t* sys_arch_netconn_sem_get(void) {
    return static_cast<sys_sem_t*>(vesk_thread_local_storage_pointer_get(kNetconnSemaphoreSlot));
}

void sys_arch_netconn_sem_alloc(void) {
    if (sys_arch_netconn_sem_get() != nullptr) return;
    auto* sem = static_cast<sys_sem_t*>(mem_malloc(sizeof(sys_sem_t)));
    vesk_check(sem != nullptr);
    sem->semaphore = nullptr;
    vesk_check(sys_sem_new(sem, 0) == ERR_OK);
    vesk_thread_local_storage_pointer_set(kNetconnSemaphoreSlot, sem);
}

void sys_arch_netconn_sem_free(void) {
    sys_sem_t* sem = sys_arch_netconn_sem_get();
    if (sem == nullptr) return;
    sys_sem_free(sem);
    mem_free(sem);
    vesk_thread_local_storage_pointer_set(kNetconnSemaphoreSlot, nullptr);
}

void sys_mark_tcpip_thread(void) {
    lwip_tcpip_thread.store(vesk_thread_get_current_id(), std::memory_order_relaxed);
}

void sys_check_core_locking(void) {
    if (vesk_kernel_is_irq_or_masked()) vesk_crash("Function called from an ISR");
    if (lwip_tcpip_thread.load(std::memory_order_relaxed) == nullptr) return;
    if (vesk_mutex_get_owner(lock_tcpip_core.mutex) != vesk_thread_get_current_id()) {
        vesk_crash("Function called without core lock");
    }
}

}  // extern "C"
