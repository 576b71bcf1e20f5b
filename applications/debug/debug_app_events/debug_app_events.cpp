// The debug applications' event hand-over; see debug_app_events.h.
#include "debug_app_events.h"

#include <vesk/core/log.h>
#include <vesk/core/status.h>

bool debug_app_post_event(VeskMessageQueue* queue, const void* event, const char* tag) {
    if (vesk_message_queue_put(queue, event, 0) == VeskStatusOk) return true;
    vesk_log_warn(tag, "Event queue full, key dropped");
    return false;
}
