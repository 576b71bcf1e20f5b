// How a debug application's input callback, which runs in "Gui" with the GUI lock held, hands an
// event to the application's own thread: a put on the application's queue that never waits, so
// that "Gui" is never held up by an application busy drawing (which waits for the GUI lock). An
// event that finds the queue full is dropped and logged under the application's tag.
#pragma once

#include <vesk/core/message_queue.h>

// True when the event was queued.
bool debug_app_post_event(VeskMessageQueue* queue, const void* event, const char* tag);
