// How a primitive (message queue, stream buffer, semaphore, event flag) is subscribed to an event
// loop without the loop knowing its type: the link it embeds and its contract.
#pragma once

#include <stdint.h>

#include "check.h"

typedef struct VeskEventLoopItem VeskEventLoopItem;

// The subscription items of the In and Out directions; null when not subscribed.
typedef struct {
    VeskEventLoopItem* item_in;
    VeskEventLoopItem* item_out;
} VeskEventLoopLink;

typedef enum : uint32_t {
    VeskEventLoopEventIn = 1,   // ready to take (something arrived)
    VeskEventLoopEventOut = 2,  // ready to give (room freed)
    VeskEventLoopEventMask = 3,
    VeskEventLoopEventFlagEdge = 4,  // one call per notification, no level re-check
    VeskEventLoopEventFlagOnce = 8,  // unsubscribed before the first call
    VeskEventLoopEventFlagMask = 0xFFFFFFFCu,
} VeskEventLoopEvent;

typedef struct {
    // The object's link; a null object is a crash.
    VeskEventLoopLink* (*get_link)(void* object);
    // Whether the direction (In or Out, nothing else) is ready now.
    bool (*get_level)(void* object, VeskEventLoopEvent event);
} VeskEventLoopContract;

// Tells the loop subscribed to a direction of the link that the object changed (In or Out); a
// direction without a subscriber is ignored. From any thread or interrupt.
void vesk_event_loop_link_notify(VeskEventLoopLink* link, VeskEventLoopEvent event);

// Whether no loop is subscribed to either direction (an object may be freed only then).
inline bool vesk_event_loop_link_is_idle(const VeskEventLoopLink* link) {
    return link->item_in == nullptr && link->item_out == nullptr;
}

// The contract of an object type that embeds its link as the member `link`, from its two levels:
// `ready_in` (something to take) and `ready_out` (room to give).
template <typename T, bool (*ready_in)(T*), bool (*ready_out)(T*)>
constexpr VeskEventLoopContract vesk_event_loop_contract() {
    return {
        [](void* object) -> VeskEventLoopLink* {
            vesk_assert(object != nullptr);
            return &static_cast<T*>(object)->link;
        },
        [](void* object, VeskEventLoopEvent event) -> bool {
            if (event == VeskEventLoopEventIn) return ready_in(static_cast<T*>(object));
            if (event == VeskEventLoopEventOut) return ready_out(static_cast<T*>(object));
            vesk_crash(nullptr);
        },
    };
}
