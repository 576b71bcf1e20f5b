// Queues, and the semaphores and mutexes built on them.
//
// A queue holds `length` items of `item_size` bytes in caller memory. Tasks blocked on a queue
// wait in two lists (to send, to receive), highest priority first and in arrival order within a
// priority; a woken task retries its operation, so a task that outranks it and comes first
// may take the item. Semaphores are queues of zero-sized items whose count is the number of
// items. A mutex is a binary semaphore that remembers its holder: only the holder may give it,
// and a task that blocks on it raises the holder's priority to its own until the holder gives
// back the last mutex it holds.
#include <string.h>

#include <algorithm>
#include <new>

#include "kernel_internal.h"
#include "queue.h"

namespace vk {
namespace {

constexpr uint32_t kQueueMagic = 0x51756575u;

struct Queue {
    uint8_t type = queueQUEUE_TYPE_BASE;
    uint8_t* storage = nullptr;
    uint32_t length = 0;
    uint32_t item_size = 0;
    uint32_t count = 0;
    uint32_t read_index = 0;
    List senders;
    List receivers;
    TCB* holder = nullptr;
    uint32_t recursion = 0;
};
SideTable<Queue, kQueueMagic> g_queues;

QueueHandle_t handle_of(const Queue* q) {
    return static_cast<QueueHandle_t>(SideTable<Queue, kQueueMagic>::block_of(q));
}

bool is_mutex(const Queue* q) {
    return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

Queue* checked(QueueHandle_t handle) {
    Queue* q = g_queues.find(handle);
    VK_ASSERT(q != nullptr);
    return q;
}

Queue* create(StaticQueue_t* buffer, uint8_t type, uint32_t length, uint32_t item_size,
              uint8_t* storage) {
    VK_ASSERT(buffer != nullptr && length > 0);
    VK_ASSERT(item_size == 0 || storage != nullptr);
    Queue* q = g_queues.create(buffer);
    q->type = type;
    q->length = length;
    q->item_size = item_size;
    q->storage = storage;
    q->senders.init();
    q->receivers.init();
    return q;
}

void copy_in(Queue* q, const void* item, BaseType_t position) {
    const bool overwrite = position == queueOVERWRITE && q->count == q->length;
    if (q->item_size == 0) {  // a semaphore: only the count (a give passes no item)
        if (!overwrite) ++q->count;
        return;
    }
    VK_ASSERT(item != nullptr);
    if (overwrite) {
        // Only single-item queues may be overwritten: replace the item in place.
        memcpy(q->storage + q->read_index * q->item_size, item, q->item_size);
        return;
    }
    uint32_t slot;
    if (position == queueSEND_TO_FRONT) {
        q->read_index = (q->read_index + q->length - 1) % q->length;
        slot = q->read_index;
    } else {
        slot = (q->read_index + q->count) % q->length;
    }
    memcpy(q->storage + slot * q->item_size, item, q->item_size);
    ++q->count;
}

void copy_out(Queue* q, void* buffer, bool remove) {
    if (q->item_size && buffer)
        memcpy(buffer, q->storage + q->read_index * q->item_size, q->item_size);
    if (remove) {
        if (q->item_size) q->read_index = (q->read_index + 1) % q->length;
        --q->count;
    }
}

UBaseType_t highest_waiter_priority(List* list) {
    TCB* t = list->front_owner();
    return t ? t->priority : 0;
}

// Gives a held mutex back: the holder loses any priority it borrowed once it holds no other
// mutex, and the first waiter may take it.
void release_mutex(Queue* q) {
    TCB* holder = q->holder;
    q->holder = nullptr;
    q->recursion = 0;
    q->count = 1;
    if (holder) {
        VK_ASSERT(holder->mutexes_held > 0);
        if (--holder->mutexes_held == 0 && holder->priority != holder->base_priority) {
            task_set_priority(holder, holder->base_priority);
        }
    }
    wake_first_waiter(&q->receivers);
}

// Before the scheduler starts there is no current task: the reset context takes the mutex
// without a holder of record.
void take_mutex(Queue* q) {
    q->count = 0;
    q->holder = K.current;
    q->recursion = 1;
    if (K.current) ++K.current->mutexes_held;
}

// After a wait on a mutex timed out: the holder keeps only the priority the remaining waiters
// lend it (when this is the only mutex it holds).
void disinherit_after_timeout(Queue* q) {
    TCB* holder = q->holder;
    if (!holder || holder->mutexes_held != 1) return;
    UBaseType_t p = std::max(holder->base_priority, highest_waiter_priority(&q->receivers));
    if (p != holder->priority) task_set_priority(holder, p);
}

void check_task_context() {
    VK_ASSERT(!in_isr());
}

// The uncontended take and give of a mutex by the token holder, without the kernel lock: a
// mutex's state, its wait list and its holder's count of mutexes are only ever touched by token
// holders. They apply when the mutex is free (take), or held by the caller alone, not nested, with
// nobody waiting and no borrowed priority to give back (give), and there is nothing to serve;
// otherwise the caller takes the lock. Like every kernel call they count as progress for the
// watchdog.
Queue* unlocked_mutex(QueueHandle_t handle) {
    if (!unlocked_path_open() || !nothing_to_serve()) return nullptr;
    Queue* q = g_queues.find(handle);
    return q && is_mutex(q) ? q : nullptr;
}

bool take_mutex_unlocked(QueueHandle_t handle) {
    Queue* q = unlocked_mutex(handle);
    if (!q || q->count == 0) return false;
    take_mutex(q);
    note_progress();
    return true;
}

bool give_mutex_unlocked(QueueHandle_t handle) {
    Queue* q = unlocked_mutex(handle);
    if (!q || q->count != 0 || q->recursion != 1 || !q->receivers.empty()) return false;
    TCB* holder = q->holder;
    if (holder != K.current) return false;
    if (holder && holder->mutexes_held == 1 && holder->priority != holder->base_priority)
        return false;
    release_mutex(q);
    note_progress();
    return true;
}

BaseType_t receive(QueueHandle_t handle, void* buffer, TickType_t ticks, bool remove) {
    Lock lk;
    Queue* q = checked(handle);
    check_task_context();
    VK_ASSERT(buffer != nullptr || q->item_size == 0);
    Deadline deadline(ticks);
    for (;;) {
        if (q->count > 0) {
            if (is_mutex(q)) {
                take_mutex(q);
            } else {
                copy_out(q, buffer, remove);
            }
            if (remove) wake_first_waiter(&q->senders);
            if (!remove) wake_first_waiter(&q->receivers);
            preempt_check(lk);
            return pdPASS;
        }
        if (deadline.expired()) {
            if (deadline.waited() && is_mutex(q)) disinherit_after_timeout(q);
            preempt_check(lk);
            return errQUEUE_EMPTY;
        }
        if (is_mutex(q) && q->holder && q->holder->priority < K.current->priority) {
            task_set_priority(q->holder, K.current->priority);
        }
        deadline.block(lk, &q->receivers);
    }
}

}  // namespace
}  // namespace vk

using namespace vk;

extern "C" {

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                        StaticQueue_t* buffer, uint8_t type) {
    Lock lk;
    return handle_of(create(buffer, type, length, item_size, storage));
}

QueueHandle_t xQueueCreateMutexStatic(uint8_t type, StaticQueue_t* buffer) {
    VK_ASSERT(type == queueQUEUE_TYPE_MUTEX || type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    Lock lk;
    Queue* q = create(buffer, type, 1, 0, nullptr);
    q->count = 1;
    return handle_of(q);
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                  StaticQueue_t* buffer) {
    VK_ASSERT(max_count > 0 && initial_count <= max_count);
    Lock lk;
    Queue* q = create(buffer, queueQUEUE_TYPE_COUNTING_SEMAPHORE, max_count, 0, nullptr);
    q->count = initial_count;
    return handle_of(q);
}

BaseType_t xQueueGenericSend(QueueHandle_t handle, const void* item, TickType_t ticks,
                             BaseType_t position) {
    if (item == nullptr && give_mutex_unlocked(handle)) return pdPASS;
    Lock lk;
    Queue* q = checked(handle);
    check_task_context();
    VK_ASSERT(item != nullptr || q->item_size == 0);
    VK_ASSERT(position != queueOVERWRITE || q->length == 1);
    if (is_mutex(q)) {
        // Giving a mutex: only its holder may, and never while it is nested (recursive form).
        if (q->holder != K.current || q->count != 0 || q->recursion > 1) return pdFAIL;
        release_mutex(q);
        preempt_check(lk);
        return pdPASS;
    }
    Deadline deadline(ticks);
    for (;;) {
        if (q->count < q->length || position == queueOVERWRITE) {
            copy_in(q, item, position);
            wake_first_waiter(&q->receivers);
            preempt_check(lk);
            return pdPASS;
        }
        if (deadline.expired()) {
            preempt_check(lk);
            return errQUEUE_FULL;
        }
        deadline.block(lk, &q->senders);
    }
}

BaseType_t xQueueGenericSendFromISR(QueueHandle_t handle, const void* item,
                                    BaseType_t* higher_priority_task_woken, BaseType_t position) {
    Lock lk;
    Queue* q = checked(handle);
    VK_ASSERT(!is_mutex(q));
    VK_ASSERT(item != nullptr || q->item_size == 0);
    if (q->count >= q->length && position != queueOVERWRITE) return errQUEUE_FULL;
    copy_in(q, item, position);
    if (wake_first_waiter(&q->receivers) && higher_priority_task_woken)
        *higher_priority_task_woken = pdTRUE;
    return pdPASS;
}

BaseType_t xQueueGiveFromISR(QueueHandle_t handle, BaseType_t* higher_priority_task_woken) {
    return xQueueGenericSendFromISR(handle, nullptr, higher_priority_task_woken, queueSEND_TO_BACK);
}

BaseType_t xQueueReceive(QueueHandle_t handle, void* buffer, TickType_t ticks) {
    return receive(handle, buffer, ticks, true);
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t handle, TickType_t ticks) {
    if (take_mutex_unlocked(handle)) return pdPASS;
    return receive(handle, nullptr, ticks, true);
}

BaseType_t xQueuePeek(QueueHandle_t handle, void* buffer, TickType_t ticks) {
    {
        Lock lk;
        VK_ASSERT(!is_mutex(checked(handle)));
    }
    return receive(handle, buffer, ticks, false);
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t handle, void* buffer,
                                BaseType_t* higher_priority_task_woken) {
    Lock lk;
    Queue* q = checked(handle);
    VK_ASSERT(!is_mutex(q));
    if (q->count == 0) return pdFAIL;
    copy_out(q, buffer, true);
    if (wake_first_waiter(&q->senders) && higher_priority_task_woken)
        *higher_priority_task_woken = pdTRUE;
    return pdPASS;
}

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t handle, TickType_t ticks) {
    if (unlocked_path_open()) {
        Queue* q = g_queues.find(handle);
        if (q && q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX && q->holder == K.current &&
            q->count == 0) {
            ++q->recursion;
            note_progress();
            return pdPASS;
        }
        if (take_mutex_unlocked(handle)) return pdPASS;
    }
    {
        Lock lk;
        Queue* q = checked(handle);
        VK_ASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
        if (q->holder == K.current && q->count == 0) {
            ++q->recursion;
            note_progress();
            return pdPASS;
        }
    }
    return receive(handle, nullptr, ticks, true);
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t handle) {
    if (unlocked_path_open()) {
        Queue* q = g_queues.find(handle);
        if (q && q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX && q->holder == K.current &&
            q->count == 0 && q->recursion > 1) {
            --q->recursion;
            note_progress();
            return pdPASS;
        }
        if (give_mutex_unlocked(handle)) return pdPASS;
    }
    Lock lk;
    Queue* q = checked(handle);
    VK_ASSERT(q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX);
    if (q->holder != K.current || q->count != 0) return pdFAIL;
    if (--q->recursion == 0) {
        release_mutex(q);
        preempt_check(lk);
    }
    return pdPASS;
}

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t handle) {
    Lock lk;
    Queue* q = checked(handle);
    return is_mutex(q) ? vk::handle_of(q->holder) : nullptr;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t handle) {
    return xQueueGetMutexHolder(handle);
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t handle) {
    Lock lk;
    return checked(handle)->count;
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t handle) {
    return uxQueueMessagesWaiting(handle);
}

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t handle) {
    Lock lk;
    Queue* q = checked(handle);
    return q->length - q->count;
}

BaseType_t xQueueGenericReset(QueueHandle_t handle, BaseType_t new_queue) {
    (void)new_queue;
    Lock lk;
    Queue* q = checked(handle);
    VK_ASSERT(!is_mutex(q));
    q->count = 0;
    q->read_index = 0;
    // Every blocked sender now finds room; each retries its send.
    while (!q->senders.empty()) wake_first_waiter(&q->senders);
    preempt_check(lk);
    return pdPASS;
}

void vQueueDelete(QueueHandle_t handle) {
    Lock lk;
    Queue* q = checked(handle);
    VK_ASSERT(q->senders.empty() && q->receivers.empty());
    VK_ASSERT(q->holder == nullptr);
    g_queues.destroy(q);
}

}  // extern "C"
