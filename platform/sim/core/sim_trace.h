// The event trace: what the hardware saw, one JSON object per line, in the order it happened, for
// tests (and people) to assert on. Off unless asked for (--trace=FILE); a re-executed simulator
// appends to the same file, so one trace covers a run across its resets.
//
// Each line has the board time, the model and the event, then the event's own fields:
//
//     {"t_ns":1843200,"model":"irq_ctrl","event":"raise","line":29}
//
// Extension point: a model traces an event with one statement, from any context (the builder
// formats into a fixed buffer and writes the line at once; it never allocates):
//
//     SimTrace("rng", "seed-error").u32("words", 12).emit();
//
// Model and event names are lower case words joined by '-'; field names likewise.
#pragma once

#include <stddef.h>
#include <stdint.h>

class SimTrace {
  public:
    SimTrace(const char* model, const char* event);
    SimTrace& u32(const char* key, uint32_t value);
    SimTrace& u64(const char* key, uint64_t value);
    // As a string "0x" and 8 hex digits (register values and addresses).
    SimTrace& hex(const char* key, uint32_t value);
    SimTrace& str(const char* key, const char* value);
    SimTrace& flag(const char* key, bool value);
    // Writes the line (nothing when the trace is off).
    void emit();

  private:
    SimTrace& field_end(size_t start);
    void key(const char* name);
    void raw(const char* text);
    void decimal(uint64_t value);
    void quoted(const char* text);

    static constexpr size_t kMax = 512;
    char line_[kMax];
    size_t size_ = 0;
    bool on_;
    bool overflow_ = false;
};

// Starts tracing into `path` (appended to, created when missing); false when it cannot be opened.
bool sim_trace_open(const char* path);
void sim_trace_close(void);
bool sim_trace_enabled(void);

// --trace=FILE, for the simulator's command line.
void sim_trace_register_options(void);
// Opens the file --trace named, if any; false with the reason when it cannot.
bool sim_trace_start_from_options(const char** error);
