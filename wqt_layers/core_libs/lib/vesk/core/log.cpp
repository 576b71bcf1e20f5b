#include "log.h"

#include <stdlib.h>
#include <string.h>

#include <FreeRTOS.h>
#include <semphr.h>

#include "check.h"
#include "kernel.h"

namespace {

struct HandlerNode {
    VeskLogHandler handler;
    HandlerNode* next;
};

struct VeskLogParams {
    VeskLogLevel log_level;
    SemaphoreHandle_t mutex;  // the log lock (recursive)
    HandlerNode* tx_handlers;  // newest first
};

VeskLogParams g_log{};
StaticSemaphore_t g_log_mutex_buffer;
volatile bool g_crash_mode = false;

bool same(const VeskLogHandler& a, const VeskLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

void lock() {
    vesk_check(g_log.mutex != nullptr);
    vesk_check(xSemaphoreTakeRecursive(g_log.mutex, portMAX_DELAY) == pdPASS);
}

void unlock() { vesk_check(xSemaphoreGiveRecursive(g_log.mutex) == pdPASS); }

void call_all(const uint8_t* data, size_t size) {
    for (HandlerNode* n = g_log.tx_handlers; n; n = n->next) n->handler.callback(data, size, n->handler.context);
}

// Oldest first: the list is short, so each step walks to the last handler not yet called.
void call_all_oldest_first(const uint8_t* data, size_t size) {
    const HandlerNode* stop = nullptr;
    while (stop != g_log.tx_handlers) {
        const HandlerNode* n = g_log.tx_handlers;
        while (n->next != stop) n = n->next;
        n->handler.callback(data, size, n->handler.context);
        stop = n;
    }
}

}  // namespace

void vesk_log_init(void) {
    g_log.log_level = VeskLogLevelInfo;
    g_log.mutex = xSemaphoreCreateRecursiveMutexStatic(&g_log_mutex_buffer);
    g_log.tx_handlers = nullptr;
    g_crash_mode = false;
}

bool vesk_log_add_handler(VeskLogHandler handler) {
    vesk_check(handler.callback != nullptr);
    lock();
    bool added = true;
    for (HandlerNode* n = g_log.tx_handlers; n; n = n->next) {
        if (same(n->handler, handler)) added = false;
    }
    if (added) {
        auto* node = static_cast<HandlerNode*>(malloc(sizeof(HandlerNode)));
        node->handler = handler;
        node->next = g_log.tx_handlers;
        g_log.tx_handlers = node;
    }
    unlock();
    return added;
}

bool vesk_log_remove_handler(VeskLogHandler handler) {
    lock();
    bool removed = false;
    HandlerNode** link = &g_log.tx_handlers;
    while (*link) {
        HandlerNode* n = *link;
        if (same(n->handler, handler)) {
            *link = n->next;
            free(n);
            removed = true;
        } else {
            link = &n->next;
        }
    }
    unlock();
    return removed;
}

void vesk_log_tx(const uint8_t* data, size_t size) {
    if (g_crash_mode) {
        call_all_oldest_first(data, size);
        return;
    }
    if (g_log.mutex == nullptr) return;  // before vesk_log_init nobody listens
    if (vesk_kernel_is_irq_or_masked()) {
        if (xSemaphoreGetMutexHolderFromISR(g_log.mutex) != nullptr) return;
        call_all(data, size);
        return;
    }
    lock();
    call_all(data, size);
    unlock();
}

void vesk_log_puts(const char* text) {
    vesk_check(text != nullptr);
    vesk_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

void vesk_log_putu32(uint32_t value) {
    char buf[11];
    char* p = buf + sizeof buf;
    *--p = '\0';
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    vesk_log_puts(p);
}

void vesk_log_puthex32(uint32_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    char buf[9];
    char* p = buf + sizeof buf;
    *--p = '\0';
    do {
        *--p = kDigits[value & 0xF];
        value >>= 4;
    } while (value);
    vesk_log_puts(p);
}

void vesk_log_enter_crash_mode(void) { g_crash_mode = true; }
