#include "log.h"

#include <stdlib.h>
#include <string.h>

#include <FreeRTOS.h>
#include <semphr.h>

#include <print/format.h>

#include "check.h"
#include "kernel.h"
#include "list.h"
#include "sync_internal.h"
#include "vesk_string.h"

const VeskLogLevelDescription VESK_LOG_LEVEL_DESCRIPTIONS[7] = {
    {"default", VeskLogLevelDefault}, {"none", VeskLogLevelNone}, {"error", VeskLogLevelError},
    {"warn", VeskLogLevelWarn},       {"info", VeskLogLevelInfo}, {"debug", VeskLogLevelDebug},
    {"trace", VeskLogLevelTrace},
};

namespace {

struct HandlerNode {
    VeskLogHandler handler;
    // Removed while the handlers were being called (by a handler, perhaps itself): no longer
    // called, and freed once the walk is over.
    bool removed;
    VeskListLink<HandlerNode> link;
};

using HandlerList = VeskList<HandlerNode, &HandlerNode::link>;

struct VeskLogParams {
    VeskLogLevel log_level;
    SemaphoreHandle_t mutex;  // the log lock (recursive)
    HandlerList tx_handlers;  // newest first
    HandlerNode* port;        // the serial log port's handler, when one is marked
    uint32_t walks;           // walks of the handler list under way
};

// Where the crash report goes: one handler at a time, the log port first, then the others from
// the oldest on.
struct CrashOutput {
    bool port_served;      // the log port has had its turn
    HandlerNode* target;   // the handler getting the report now
    HandlerNode* pending;  // the next candidate after the log port (towards the newest)
    bool in_call;          // the target is being called
};

VeskLogParams g_log{};
StaticSemaphore_t g_log_mutex_buffer;
volatile bool g_crash_mode = false;
CrashOutput g_crash{};

bool same(const VeskLogHandler& a, const VeskLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

// The log lock, had without limit for the guard's scope.
vesk_sync::KernelRecursiveLock log_lock() {
    vesk_check(g_log.mutex != nullptr);
    return vesk_sync::KernelRecursiveLock(g_log.mutex);
}

// Frees a handler taken off the list, and its log-port mark with it.
void free_node(HandlerNode* n) {
    if (g_log.port == n) g_log.port = nullptr;
    free(n);
}

void call(HandlerNode* n, const uint8_t* data, size_t size) {
    if (!n->removed) n->handler.callback(data, size, n->handler.context);
}

// Newest first. Handlers removed meanwhile are freed once no walk is under way any more (in a
// thread: an interrupt walks only while no thread holds the lock, so none can be removed then).
void call_all(const uint8_t* data, size_t size) {
    ++g_log.walks;
    g_log.tx_handlers.for_each([&](HandlerNode* n) { call(n, data, size); });
    if (--g_log.walks > 0 || vesk_kernel_is_irq_or_masked()) return;
    g_log.tx_handlers.for_each([](HandlerNode* n) {
        if (!n->removed) return;
        g_log.tx_handlers.remove(n);
        free_node(n);
    });
}

// The log port in crash mode: the marked handler, or else the oldest one.
HandlerNode* crash_port() {
    if (g_log.port) return g_log.port;
    for (HandlerNode* n = g_log.tx_handlers.back(); n; n = HandlerList::prev(n)) {
        if (!n->removed) return n;
    }
    return nullptr;
}

void crash_tx(const uint8_t* data, size_t size) {
    HandlerNode* n = g_crash.target;
    if (n == nullptr || g_crash.in_call) return;
    g_crash.in_call = true;
    n->handler.callback(data, size, n->handler.context);
    g_crash.in_call = false;
}

bool add(VeskLogHandler handler, bool port) {
    vesk_check(handler.callback != nullptr);
    const auto lock = log_lock();
    const bool added = !g_log.tx_handlers.find_if(
        [&](HandlerNode* n) { return !n->removed && same(n->handler, handler); });
    if (added) {
        auto* node = static_cast<HandlerNode*>(malloc(sizeof(HandlerNode)));
        *node = {handler, false, {}};
        g_log.tx_handlers.push_front(node);
        if (port) g_log.port = node;
    }
    return added;
}

}  // namespace

void vesk_log_init(void) {
    g_log.log_level = VeskLogLevelInfo;
    g_log.mutex = xSemaphoreCreateRecursiveMutexStatic(&g_log_mutex_buffer);
    g_log.tx_handlers = {};
    g_log.port = nullptr;
    g_log.walks = 0;
    g_crash_mode = false;
    g_crash = {};
}

bool vesk_log_add_handler(VeskLogHandler handler) {
    return add(handler, false);
}

bool vesk_log_add_port_handler(VeskLogHandler handler) {
    return add(handler, true);
}

bool vesk_log_remove_handler(VeskLogHandler handler) {
    const auto lock = log_lock();
    bool removed = false;
    g_log.tx_handlers.for_each([&](HandlerNode* n) {
        if (n->removed || !same(n->handler, handler)) return;
        removed = true;
        if (g_log.walks > 0) {
            n->removed = true;
            if (g_log.port == n) g_log.port = nullptr;
        } else {
            g_log.tx_handlers.remove(n);
            free_node(n);
        }
    });
    return removed;
}

void vesk_log_tx(const uint8_t* data, size_t size) {
    if (g_crash_mode) {
        crash_tx(data, size);
        return;
    }
    if (g_log.mutex == nullptr) return;  // before vesk_log_init nobody listens
    if (vesk_kernel_is_irq_or_masked()) {
        if (xSemaphoreGetMutexHolderFromISR(g_log.mutex) != nullptr) return;
        call_all(data, size);
        return;
    }
    const auto lock = log_lock();
    call_all(data, size);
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

void vesk_log_enter_crash_mode(void) {
    g_crash = {};
    g_crash_mode = true;
}

bool vesk_log_crash_next_handler(void) {
    // A handler still being called when the report moves on has failed: it is passed over.
    g_crash.in_call = false;
    HandlerNode* port = crash_port();
    if (!g_crash.port_served) {
        g_crash.port_served = true;
        g_crash.pending = g_log.tx_handlers.back();
        if (port) {
            g_crash.target = port;
            return true;
        }
    }
    HandlerNode* n = g_crash.pending;
    while (n && (n->removed || n == port)) n = HandlerList::prev(n);
    g_crash.target = n;
    g_crash.pending = n ? HandlerList::prev(n) : nullptr;
    return n != nullptr;
}

bool vesk_log_crash_in_handler(void) {
    return g_crash_mode && g_crash.in_call;
}

namespace {

struct LevelStyle {
    const char* colour;
    const char* letter;
};

LevelStyle style_of(VeskLogLevel level) {
    switch (level) {
        case VeskLogLevelError:
            return {"\x1b[0;31m", "E"};
        case VeskLogLevelWarn:
            return {"\x1b[0;33m", "W"};
        case VeskLogLevelInfo:
            return {"\x1b[0;32m", "I"};
        case VeskLogLevelDebug:
            return {"\x1b[0;34m", "D"};
        case VeskLogLevelTrace:
            return {"\x1b[0;35m", "T"};
        default:
            return {"\x1b[0m", " "};
    }
}

constexpr char kHeaderFormat[] = "%lu %s[%s][%s] \x1b[0m";

// From an interrupt a line cannot take the lock or use the heap: it is formatted into a small
// stack buffer that goes out through the interrupt rule of vesk_log_tx whenever it fills (all of
// it dropped while a thread holds the lock), so a line of any length goes out whole.
struct IsrLineWriter {
    char buffer[64];
    size_t used = 0;

    void flush() {
        if (used) vesk_log_tx(reinterpret_cast<const uint8_t*>(buffer), used);
        used = 0;
    }
    static void put(char c, void* context) {
        auto* w = static_cast<IsrLineWriter*>(context);
        if (w->used == sizeof w->buffer) w->flush();
        w->buffer[w->used++] = c;
    }
};

void print_from_isr(const LevelStyle& style, const char* tag, const char* format, va_list args) {
    IsrLineWriter writer;
    vesk_format_printf(IsrLineWriter::put, &writer, kHeaderFormat,
                       static_cast<unsigned long>(vesk_get_tick()), style.colour, style.letter,
                       tag);
    vesk_format_vprintf(IsrLineWriter::put, &writer, format, args);
    writer.flush();
    vesk_log_puts("\r\n");
}

}  // namespace

void vesk_log_vprint_format(VeskLogLevel level, const char* tag, const char* format, va_list args) {
    if (g_log.log_level < level) return;
    if (g_log.mutex == nullptr || g_crash_mode) return;
    const LevelStyle style = style_of(level);
    if (vesk_kernel_is_irq_or_masked()) {
        print_from_isr(style, tag, format, args);
        return;
    }
    const vesk_sync::KernelRecursiveLock lock(g_log.mutex,
                                              vesk_kernel_is_running() ? portMAX_DELAY : 0);
    if (!lock) return;
    VeskString* text = vesk_string_alloc();
    vesk_string_printf(text, kHeaderFormat, static_cast<unsigned long>(vesk_get_tick()),
                       style.colour, style.letter, tag);
    vesk_log_puts(vesk_string_get_cstr(text));
    vesk_string_reset(text);
    vesk_string_vprintf(text, format, args);
    vesk_log_puts(vesk_string_get_cstr(text));
    vesk_string_free(text);
    vesk_log_puts("\r\n");
}

void vesk_log_print_format(VeskLogLevel level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vesk_log_vprint_format(level, tag, format, args);
    va_end(args);
}

void vesk_log_set_level(VeskLogLevel level) {
    vesk_check(level <= VeskLogLevelTrace);
    g_log.log_level = level == VeskLogLevelDefault ? VeskLogLevelInfo : level;
}

VeskLogLevel vesk_log_get_level(void) {
    return g_log.log_level;
}

bool vesk_log_level_to_string(VeskLogLevel level, const char** text) {
    for (const auto& d : VESK_LOG_LEVEL_DESCRIPTIONS) {
        if (d.level == level) {
            *text = d.str;
            return true;
        }
    }
    return false;
}

bool vesk_log_level_from_string(const char* text, VeskLogLevel* level) {
    vesk_check(text != nullptr);
    for (const auto& d : VESK_LOG_LEVEL_DESCRIPTIONS) {
        if (strcmp(d.str, text) == 0) {
            *level = d.level;
            return true;
        }
    }
    return false;
}
