// How a primitive (message queue, stream buffer, semaphore, event flag) is subscribed to an event
// loop without the loop knowing its type: the link it embeds and its contract.
#pragma once

#include <stdint.h>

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
