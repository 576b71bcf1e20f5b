// The IP stack's start at system start, and the preparation of the threads that use it.
//
// The record "network" holds no object: opening it waits until the stack runs. A thread that
// uses the stack's socket or netconn interfaces opens it, then calls
// network_init_current_thread, and network_deinit_current_thread before it ends.
#pragma once

#define RECORD_NETWORK "network"

// The start-up hook: starts the stack (its thread "LwipWorker"), waits until it runs, then
// creates the record "network".
void network_on_system_start(void);

// Prepares the calling thread for the stack's socket and netconn interfaces: its netconn
// semaphore. Again after network_deinit_current_thread, a new one.
void network_init_current_thread(void);
// Frees the calling thread's netconn semaphore.
void network_deinit_current_thread(void);
