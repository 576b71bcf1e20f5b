// The thread list: per-thread figures of every kernel task and their CPU shares between two
// enumerations (the "top" command).
#include <stdlib.h>
#include <string.h>

#include <FreeRTOS.h>
#include <task.h>
#include <vesk_hal_interrupt_info.h>

#include "check.h"
#include "kernel.h"
#include "memmgr.h"
#include "thread.h"
#include "thread_internal.h"

using vesk_thread_internal::thread_of;

namespace {

// An item with the texts it shows: copies, so that they outlive a thread freed after the
// enumeration (a "top" command prints after enumerating).
struct Entry {
    VeskThreadListItem item;  // first: an item's address is its entry's
    char name[configMAX_TASK_NAME_LEN];
    char* app_id;
};

Entry* entry_of(VeskThreadListItem* item) {
    return reinterpret_cast<Entry*>(item);
}

void free_item(VeskThreadListItem* item) {
    free(entry_of(item)->app_id);
    free(entry_of(item));
}

// Copies the texts an enumeration found into the item's entry (the application id only when it
// changed, as it seldom does).
void copy_texts(VeskThreadListItem* item, const char* name, const char* app_id) {
    Entry* e = entry_of(item);
    strncpy(e->name, name, sizeof e->name - 1);
    e->name[sizeof e->name - 1] = '\0';
    item->name = e->name;
    if (e->app_id == nullptr || strcmp(e->app_id, app_id) != 0) {
        free(e->app_id);
        e->app_id = strdup(app_id);
    }
    item->app_id = e->app_id;
}

}  // namespace

struct VeskThreadList {
    VeskThreadListItem** items;
    size_t size;
    size_t capacity;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
    uint32_t sightings;  // enumerations so far
};

VeskThreadList* vesk_thread_list_alloc(void) {
    return static_cast<VeskThreadList*>(calloc(1, sizeof(VeskThreadList)));
}

void vesk_thread_list_free(VeskThreadList* list) {
    vesk_check(list != nullptr);
    for (size_t i = 0; i < list->size; ++i) free_item(list->items[i]);
    free(list->items);
    free(list);
}

size_t vesk_thread_list_size(VeskThreadList* list) {
    vesk_check(list != nullptr);
    return list->size;
}

VeskThreadListItem* vesk_thread_list_get_at(VeskThreadList* list, size_t index) {
    vesk_check(list != nullptr);
    vesk_check(index < list->size);
    return list->items[index];
}

VeskThreadListItem* vesk_thread_list_get_or_insert(VeskThreadList* list, VeskThreadId thread_id) {
    vesk_check(list != nullptr);
    for (size_t i = 0; i < list->size; ++i) {
        if (list->items[i]->thread == thread_id) return list->items[i];
    }
    if (list->size == list->capacity) {
        list->capacity = list->capacity ? list->capacity * 2 : 16;
        list->items =
            static_cast<VeskThreadListItem**>(realloc(list->items, list->capacity * sizeof(void*)));
    }
    auto* item = &static_cast<Entry*>(calloc(1, sizeof(Entry)))->item;
    item->thread = thread_id;
    list->items[list->size++] = item;
    return item;
}

namespace {

// Removes the items of vanished tasks and computes the CPU shares. An item is stale when its
// tick differs from this enumeration's tick, or, for an enumeration, when that enumeration did
// not see it: two enumerations may fall in the same tick.
void process(VeskThreadList* list, uint32_t runtime, uint32_t tick, const uint32_t* sighting) {
    vesk_check(list != nullptr);
    list->runtime_previous = list->runtime_current;
    list->runtime_current = runtime;
    list->isr_previous = list->isr_current;
    list->isr_current = vesk_hal_interrupt_get_time_in_isr_total();
    const uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
    size_t kept = 0;
    for (size_t i = 0; i < list->size; ++i) {
        VeskThreadListItem* item = list->items[i];
        if (item->tick != tick || (sighting && item->sighting != *sighting)) {
            free_item(item);
            continue;
        }
        const uint32_t delta = item->counter_current - item->counter_previous;
        float cpu = 0;
        if (delta && item->counter_previous && item->counter_current && runtime_delta) {
            cpu = static_cast<float>(delta) / static_cast<float>(runtime_delta) * 100.0f;
            if (cpu > 200.0f) cpu = 0;
        }
        item->cpu = cpu;
        list->items[kept++] = item;
    }
    list->size = kept;
}

}  // namespace

bool vesk_thread_enumerate(VeskThreadList* list) {
    vesk_check(list != nullptr);
    vesk_check(!vesk_kernel_is_irq_or_masked());
    uint32_t runtime = 0;
    uint32_t tick;
    {
        VeskSchedulerSuspension suspended;
        tick = vesk_get_tick();
        const UBaseType_t count = uxTaskGetNumberOfTasks();
        auto* status = static_cast<TaskStatus_t*>(malloc(sizeof(TaskStatus_t) * count));
        const UBaseType_t n = uxTaskGetSystemState(status, count, &runtime);
        for (UBaseType_t i = 0; i < n; ++i) {
            const TaskStatus_t& s = status[i];
            VeskThreadListItem* item = vesk_thread_list_get_or_insert(list, s.xHandle);
            VeskThread* thread = thread_of(s.xHandle);
            copy_texts(item, s.pcTaskName, thread && thread->appid ? thread->appid : "system");
            item->priority = s.uxCurrentPriority;
            item->stack_address = reinterpret_cast<uintptr_t>(s.pxStackBase);
            const size_t traced = memmgr_heap_get_thread_memory(s.xHandle);
            item->heap = traced == SIZE_MAX ? 0 : traced;
            item->stack_size =
                static_cast<size_t>(s.pxEndOfStack - s.pxStackBase) * sizeof(StackType_t) + 4;
            item->stack_min_free =
                static_cast<size_t>(s.usStackHighWaterMark) * sizeof(StackType_t);
            item->state = vesk_thread_state_name(s.eCurrentState);
            item->counter_previous = item->counter_current;
            item->counter_current = s.ulRunTimeCounter;
            item->tick = tick;
            item->sighting = list->sightings + 1;
        }
        free(status);
    }
    ++list->sightings;
    process(list, runtime, tick, &list->sightings);
    return true;
}

void vesk_thread_list_process(VeskThreadList* list, uint32_t runtime, uint32_t tick) {
    process(list, runtime, tick, nullptr);
}

float vesk_thread_list_get_isr_time(VeskThreadList* list) {
    vesk_check(list != nullptr);
    const uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
    if (runtime_delta == 0) return 0;
    return static_cast<float>(list->isr_current - list->isr_previous) /
           static_cast<float>(runtime_delta);
}
