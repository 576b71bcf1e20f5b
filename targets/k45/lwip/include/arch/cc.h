// The IP stack's compiler and platform glue: its diagnostics go to the firmware's log, its
// assertions stop the system, its random numbers come from the hardware generator, and its core
// calls check the calling context (sys_arch.cpp, lwip_glue.cpp).
#pragma once

#include <stdint.h>
// The C library's struct timeval (and, where it has one, its fd_set) for the sockets' select,
// so that the stack and the firmware that includes the C library's headers agree on both.
#include <sys/time.h>

#define LWIP_TIMEVAL_PRIVATE 0

#ifdef __cplusplus
extern "C" {
#endif

// printf-like: the text with CR and LF trimmed at both ends, at debug level under "LwipGlue".
void lwip_glue_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Stops the system with the stack's assertion message.
__attribute__((noreturn)) void lwip_glue_assert(const char* message);
// One word from the hardware random generator.
uint32_t lwip_glue_random(void);

// The core-lock check (LWIP_ASSERT_CORE_LOCKED): stops the system with "Function called from an
// ISR" in an interrupt or with interrupts masked, and, once the stack's thread runs, with
// "Function called without core lock" when the caller does not hold the core lock.
void sys_check_core_locking(void);
// Records the calling thread as the stack's thread (LWIP_MARK_TCPIP_THREAD).
void sys_mark_tcpip_thread(void);

#ifdef __cplusplus
}
#endif

#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
        lwip_glue_log x;      \
    } while (0)
#define LWIP_PLATFORM_ASSERT(x) lwip_glue_assert(x)
// The stack's parameter errors are logged as its diagnostics are, then handled as the stack
// says (a return of its error code).
#define LWIP_ERROR(message, expression, handler) \
    do {                                         \
        if (!(expression)) {                     \
            lwip_glue_log("%s", message);        \
            handler;                             \
        }                                        \
    } while (0)
#define LWIP_RAND() lwip_glue_random()

// Debian's source of the stack builds its sockets with these: lwIP's own socket addresses carry
// their length.
#define IP4ADDR_SOCKADDR_SET_LEN(sin) (sin)->sin_len = sizeof(struct sockaddr_in)
#define IP6ADDR_SOCKADDR_SET_LEN(sin6) (sin6)->sin6_len = sizeof(struct sockaddr_in6)
#define IPADDR_SOCKADDR_GET_LEN(addr) (addr)->sa.sa_len
