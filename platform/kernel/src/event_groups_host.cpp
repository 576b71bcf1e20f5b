// Event groups. Waiters are kept in arrival order; a set wakes every waiter whose condition the
// new bits meet, gives each the bits as they were at that moment, and then clears the bits that
// those waiters asked to clear.
#include <new>

#include "event_groups.h"
#include "kernel_internal.h"

namespace vk {
namespace {

constexpr uint32_t kGroupMagic = 0x45764772u;
constexpr uint32_t kEventBits = ~static_cast<uint32_t>(eventEVENT_BITS_CONTROL_BYTES);
constexpr uint8_t kClearOnExit = 1;
constexpr uint8_t kWaitForAll = 2;

struct EventGroup {
    uint32_t bits = 0;
    List waiters;
};
SideTable<EventGroup, kGroupMagic> g_groups;

EventGroup* checked(EventGroupHandle_t handle) {
    EventGroup* g = g_groups.find(handle);
    VK_ASSERT(g != nullptr);
    return g;
}

bool condition_met(uint32_t current, uint32_t wanted, bool all) {
    return all ? (current & wanted) == wanted : (current & wanted) != 0;
}

}  // namespace
}  // namespace vk

using namespace vk;

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer) {
    VK_ASSERT(buffer != nullptr);
    Lock lk;
    EventGroup* g = g_groups.create(buffer);
    g->waiters.init();
    return static_cast<EventGroupHandle_t>(SideTable<EventGroup, kGroupMagic>::block_of(g));
}

void vEventGroupDelete(EventGroupHandle_t handle) {
    Lock lk;
    EventGroup* g = checked(handle);
    // Waiters are released with no bits.
    while (TCB* t = g->waiters.front_owner()) {
        t->group_result = 0;
        wake_task(t, WakeReason::Event);
    }
    g_groups.destroy(g);
    preempt_check(lk);
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t handle, EventBits_t bits) {
    Lock lk;
    EventGroup* g = checked(handle);
    VK_ASSERT((bits & ~kEventBits) == 0);
    g->bits |= bits;
    uint32_t to_clear = 0;
    ListItem* it = g->waiters.front();
    while (it && it != &g->waiters.end) {
        ListItem* next = it->next;
        TCB* t = it->owner;
        if (condition_met(g->bits, t->group_wait_bits, t->group_wait_options & kWaitForAll)) {
            if (t->group_wait_options & kClearOnExit) to_clear |= t->group_wait_bits;
            t->group_result = g->bits;
            wake_task(t, WakeReason::Event);
        }
        it = next;
    }
    g->bits &= ~to_clear;
    preempt_check(lk);
    // The value when the call returns: a woken task that ran meanwhile may have changed it, or
    // deleted the group (and its control block with it).
    return SideTable<EventGroup, kGroupMagic>::is_live(g, handle) ? g->bits : 0;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t handle, EventBits_t bits) {
    Lock lk;
    EventGroup* g = checked(handle);
    VK_ASSERT((bits & ~kEventBits) == 0);
    uint32_t before = g->bits;
    g->bits &= ~bits;
    return before;
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t handle) {
    Lock lk;
    return checked(handle)->bits;
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t handle, EventBits_t bits,
                                BaseType_t clear_on_exit, BaseType_t wait_for_all,
                                TickType_t ticks_to_wait) {
    Lock lk;
    EventGroup* g = checked(handle);
    VK_ASSERT(!in_isr());
    VK_ASSERT(bits != 0 && (bits & ~kEventBits) == 0);
    uint32_t result;
    if (condition_met(g->bits, bits, wait_for_all)) {
        result = g->bits;
        if (clear_on_exit) g->bits &= ~bits;
    } else if (ticks_to_wait == 0) {
        result = g->bits;
    } else {
        TCB* t = K.current;
        t->group_wait_bits = bits;
        t->group_wait_options = static_cast<uint8_t>((clear_on_exit ? kClearOnExit : 0) |
                                                     (wait_for_all ? kWaitForAll : 0));
        block_current(lk, &g->waiters, ticks_to_wait, true);
        if (t->wake == WakeReason::Event) {
            result = t->group_result;
        } else {
            // Timed out: the bits as they are now; met at the last moment, they are consumed.
            result = g->bits;
            if (condition_met(result, bits, wait_for_all) && clear_on_exit) g->bits &= ~bits;
        }
    }
    preempt_check(lk);
    return result;
}

void vEventGroupSetBitsCallback(void* group, uint32_t bits) {
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), bits);
}

void vEventGroupClearBitsCallback(void* group, uint32_t bits) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(group), bits);
}

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t group, EventBits_t bits,
                                     BaseType_t* higher_priority_task_woken) {
    return xTimerPendFunctionCallFromISR(vEventGroupSetBitsCallback, group, bits,
                                         higher_priority_task_woken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t group, EventBits_t bits) {
    return xTimerPendFunctionCallFromISR(vEventGroupClearBitsCallback, group, bits, nullptr);
}

}  // extern "C"
