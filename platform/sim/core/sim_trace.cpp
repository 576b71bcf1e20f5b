/*
 * Builds trace lines in SimTrace's fixed buffer and writes each one to the file descriptor in
 * g_fd. Each builder call appends through raw, which refuses text once the line would leave no
 * room for the closing bytes. A field that overflows is removed whole, and emit then marks the
 * line as cut. The --trace option only stores a path; sim_trace_start_from_options opens it after
 * parsing.
 */
#include "sim_trace.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "sim_options.h"
#include "sim_time.h"

namespace {

// This is atomic because open, close and emit may run from different contexts; -1 means tracing is
// off.
std::atomic<int> g_fd{-1};
std::string g_option_path;

// An empty value is rejected, which keeps an empty g_option_path meaning that no trace was asked
// for.
bool apply_trace(const std::string& value, void*, std::string* expected) {
    *expected = "a file";
    if (value.empty()) return false;
    g_option_path = value;
    return true;
}

}  // namespace

// Whether tracing is on is fixed at construction, so a trace opened or closed while a line is
// being built does not change that line.
SimTrace::SimTrace(const char* model, const char* event) : on_(sim_trace_enabled()) {
    if (!on_) return;
    raw("{\"t_ns\":");
    decimal(sim_time_ns());
    str("model", model);
    str("event", event);
}

void SimTrace::raw(const char* text) {
    const size_t n = strlen(text);
    // Room is kept for the mark of a cut line, the closing brace and the newline.
    if (overflow_ || size_ + n + sizeof ",\"cut\":true}\n" > kMax) {
        overflow_ = true;
        return;
    }
    memcpy(line_ + size_, text, n);
    size_ += n;
}

// Digits are written backwards from the end of the array; 20 places hold UINT64_MAX. For example,
// 1843200 fills digits[13..19], and raw starts at digits + 13.
void SimTrace::decimal(uint64_t value) {
    char digits[21];
    size_t n = 0;
    do {
        digits[sizeof digits - 2 - n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    digits[sizeof digits - 1] = '\0';
    raw(digits + sizeof digits - 1 - n);
}

void SimTrace::quoted(const char* text) {
    static constexpr char kHex[] = "0123456789abcdef";
    raw("\"");
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char piece[7] = {};
        if (c == '"' || c == '\\') {
            piece[0] = '\\';
            piece[1] = static_cast<char>(c);
        } else if (c < 0x20) {
            memcpy(piece, "\\u00", 4);
            piece[4] = kHex[c >> 4];
            piece[5] = kHex[c & 0xF];
        } else {
            piece[0] = static_cast<char>(c);
        }
        raw(piece);
    }
    raw("\"");
}

void SimTrace::key(const char* name) {
    raw(",");
    quoted(name);
    raw(":");
}

SimTrace& SimTrace::u32(const char* name, uint32_t value) {
    return u64(name, value);
}

SimTrace& SimTrace::u64(const char* name, uint64_t value) {
    if (!on_) return *this;
    const size_t start = size_;
    key(name);
    decimal(value);
    return field_end(start);
}

SimTrace& SimTrace::hex(const char* name, uint32_t value) {
    if (!on_) return *this;
    static constexpr char kHex[] = "0123456789abcdef";
    char text[11] = {'0', 'x'};
    // The top nibble comes first; for example, 0x2000 becomes "0x00002000".
    for (int i = 0; i < 8; ++i) text[2 + i] = kHex[(value >> (28 - 4 * i)) & 0xF];
    const size_t start = size_;
    key(name);
    quoted(text);
    return field_end(start);
}

SimTrace& SimTrace::str(const char* name, const char* value) {
    if (!on_) return *this;
    const size_t start = size_;
    key(name);
    quoted(value ? value : "");
    return field_end(start);
}

SimTrace& SimTrace::flag(const char* name, bool value) {
    if (!on_) return *this;
    const size_t start = size_;
    key(name);
    raw(value ? "true" : "false");
    return field_end(start);
}

SimTrace& SimTrace::field_end(size_t start) {
    // A field that did not fit is left out whole, so the line stays valid JSON.
    if (overflow_) size_ = start;
    return *this;
}

void SimTrace::emit() {
    if (!on_) return;
    if (overflow_) {
        // The 11 bytes fit within the room raw kept free; the closing brace and newline come next.
        memcpy(line_ + size_, ",\"cut\":true", 11);
        size_ += 11;
    }
    line_[size_++] = '}';
    line_[size_++] = '\n';
    const int fd = g_fd.load();
    if (fd >= 0) (void)!write(fd, line_, size_);
}

bool sim_trace_open(const char* path) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The new file is opened before the old one is closed, so a failed open leaves the current
    // trace running.
    sim_trace_close();
    g_fd.store(fd);
    return true;
}

void sim_trace_close(void) {
    const int fd = g_fd.exchange(-1);
    if (fd >= 0) close(fd);
}

bool sim_trace_enabled(void) {
    return g_fd.load() >= 0;
}

void sim_trace_register_options(void) {
    const SimOption table[] = {
        {"trace",
         "  --trace=FILE           append an event trace of the hardware models to FILE (JSON "
         "lines)\n",
         apply_trace, nullptr, false},
    };
    sim_options_register(table);
}

bool sim_trace_start_from_options(const char** error) {
    // Without --trace this is success with tracing off.
    if (g_option_path.empty()) return true;
    if (sim_trace_open(g_option_path.c_str())) return true;
    *error = strerror(errno);
    return false;
}
