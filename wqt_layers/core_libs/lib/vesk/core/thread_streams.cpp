// Standard streams of threads: a thread's output is kept in its line buffer and written out at
// each newline, at a flush and when the thread ends, to its own destination or else to the log;
// its input comes from what was pushed back first, then from its source. An interrupt or the
// reset context has no streams: its output goes straight to the log.
#include <string.h>

#include <FreeRTOS.h>
#include <task.h>

#include "check.h"
#include "kernel.h"
#include "log.h"
#include "thread.h"
#include "thread_internal.h"
#include "vesk_string.h"

using vesk_thread_internal::flush_line;

namespace {

// The thread's stream, or null in an interrupt or the reset context (no thread of its own),
// whose output goes straight to the log.
VeskThread* current_for_streams() {
    if (vesk_kernel_is_irq_or_masked() || xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED)
        return nullptr;
    VeskThread* thread = vesk_thread_get_current();
    vesk_check(thread != nullptr);  // a bare kernel task has no streams
    return thread;
}

void write_out(VeskThread* thread, const char* data, size_t size) {
    if (size == 0) return;
    if (thread && thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        vesk_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

}  // namespace

void vesk_thread_internal::flush_line(VeskThread* thread) {
    VeskString* line = thread->output.buffer;
    if (vesk_string_empty(line)) return;
    write_out(thread, vesk_string_get_cstr(line), vesk_string_size(line));
    vesk_string_reset(line);
}

void vesk_thread_set_stdout_callback(VeskThreadStdoutWriteCallback callback, void* context) {
    VeskThread* thread = vesk_thread_get_current();
    vesk_check(thread != nullptr);
    flush_line(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void vesk_thread_set_stdin_callback(VeskThreadStdinReadCallback callback, void* context) {
    VeskThread* thread = vesk_thread_get_current();
    vesk_check(thread != nullptr);
    thread->input.read_callback = callback;
    thread->input.context = context;
}

size_t vesk_thread_stdout_write(const char* data, size_t size) {
    VeskThread* thread = current_for_streams();
    if (thread == nullptr) {
        // An interrupt or the reset context has no line buffer: the bytes go out at once.
        if (data && size) write_out(nullptr, data, size);
        return size;
    }
    if (data == nullptr || size == 0) {
        flush_line(thread);
        return size;
    }
    if (data[size - 1] == '\n') {
        flush_line(thread);
        write_out(thread, data, size);
        return size;
    }
    for (size_t i = 0; i < size; ++i) {
        vesk_string_push_back(thread->output.buffer, data[i]);
        if (data[i] == '\n') flush_line(thread);
    }
    return size;
}

int vesk_thread_stdout_flush(void) {
    VeskThread* thread = current_for_streams();
    if (thread) flush_line(thread);
    return 0;
}

size_t vesk_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    VeskThread* thread = vesk_thread_get_current();
    vesk_check(thread != nullptr);
    VeskString* unread = thread->input.unread_buffer;
    size_t taken = vesk_string_size(unread) < size ? vesk_string_size(unread) : size;
    if (taken) {
        memcpy(buffer, vesk_string_get_cstr(unread), taken);
        vesk_string_right(unread, taken);
    }
    if (taken < size && thread->input.read_callback) {
        taken += thread->input.read_callback(buffer + taken, size - taken, timeout,
                                             thread->input.context);
    }
    return taken;
}
