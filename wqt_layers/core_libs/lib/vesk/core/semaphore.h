// Counting semaphores (a maximum of 1 makes a binary one), subscribable to an event loop.
#pragma once

#include <stdint.h>

#include "event_loop_link.h"
#include "status.h"

typedef struct VeskSemaphore VeskSemaphore;

// max_count must be above 0 and at least initial_count.
VeskSemaphore* vesk_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void vesk_semaphore_free(VeskSemaphore* semaphore);
// In an interrupt a non-zero timeout is VeskStatusErrorParameter and an empty semaphore
// VeskStatusErrorResource.
VeskStatus vesk_semaphore_acquire(VeskSemaphore* semaphore, uint32_t timeout);
// VeskStatusErrorResource when already at the maximum.
VeskStatus vesk_semaphore_release(VeskSemaphore* semaphore);
uint32_t vesk_semaphore_get_count(VeskSemaphore* semaphore);
uint32_t vesk_semaphore_get_space(VeskSemaphore* semaphore);

extern const VeskEventLoopContract vesk_semaphore_event_loop_contract;
