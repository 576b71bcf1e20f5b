// The IP stack's OS types on the core runtime's primitives (sys_arch.cpp): a mutex is a normal
// VeskMutex, a semaphore a VeskSemaphore of maximum count 1, a mailbox a VeskMessageQueue of
// pointers, a thread a ThreadWrapper around a VeskThread. An empty handle is invalid.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct VeskMutex;
struct VeskSemaphore;
struct VeskMessageQueue;
struct VeskThread;

typedef struct {
    struct VeskMutex* mutex;
} sys_mutex_t;

typedef struct {
    struct VeskSemaphore* semaphore;
} sys_sem_t;

typedef struct {
    struct VeskMessageQueue* queue;
} sys_mbox_t;

// A thread made for the stack: its VeskThread and the function it runs.
typedef struct ThreadWrapper {
    struct VeskThread* thread;
    void (*function)(void* arg);
    void* arg;
} ThreadWrapper;

typedef ThreadWrapper* sys_thread_t;

// What a protection section returns: the recursive protection mutex needs no state.
typedef int sys_prot_t;

#define sys_mutex_valid(m) ((m) != NULL && (m)->mutex != NULL)
#define sys_mutex_set_invalid(m) ((m)->mutex = NULL)
#define sys_sem_valid(s) ((s) != NULL && (s)->semaphore != NULL)
#define sys_sem_set_invalid(s) ((s)->semaphore = NULL)
#define sys_mbox_valid(b) ((b) != NULL && (b)->queue != NULL)
#define sys_mbox_set_invalid(b) ((b)->queue = NULL)

// The calling thread's netconn semaphore (its thread-local slot 0), or null before it was
// prepared (network_init_current_thread).
sys_sem_t* sys_arch_netconn_sem_get(void);
// Makes the calling thread's netconn semaphore when it has none: count 0, its memory from the
// stack's heap.
void sys_arch_netconn_sem_alloc(void);
// Frees the calling thread's netconn semaphore, if it has one, and empties its slot.
void sys_arch_netconn_sem_free(void);

#ifdef __cplusplus
}
#endif
