// State files mapped into the process: a model keeps what must outlive the simulator (memory,
// registers of the backup domain, ...) in the mapping, so every store is in the file at once and
// survives a reset, a crash or a kill of the process. A missing or shorter file is created or
// extended with zeros.
//
// SimMappedRecord<T> is the form models use: the record lives in process memory (zeroed, as after
// the loss of its supply) until a file is attached, then in the file. A record type is plain data
// of fixed-width fields (the file is read back by the next process as it was written).
#pragma once

#include <errno.h>
#include <stddef.h>
#include <string.h>

#include <string>
#include <type_traits>

#include "sim_state.h"

// Maps the first `size` bytes of the file at `path`, shared; null (with errno) when it cannot be
// opened, sized or mapped. The bytes a missing or shorter file lacks are zeros, or taken from
// `initial` (`size` bytes, of which those past the file's end are written) when given.
void* sim_mapped_file_open(const char* path, size_t size, const void* initial = nullptr);
// Writes the mapping back to its file now.
void sim_mapped_file_sync(void* map, size_t size);
// Writes it back and unmaps it.
void sim_mapped_file_close(void* map, size_t size);

template <typename T>
class SimMappedRecord {
    static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>);

  public:
    T* get() { return mapped_ ? mapped_ : &memory_; }
    bool attached() const { return mapped_ != nullptr; }

    // Maps the file at `path` in place of the process memory; false (with the reason in `error`)
    // when it cannot, and the record stays where it was.
    bool attach(const std::string& path, std::string* error) {
        void* map = sim_mapped_file_open(path.c_str(), sizeof(T));
        if (map == nullptr) {
            *error = "cannot map " + path + ": " + strerror(errno);
            return false;
        }
        detach();
        mapped_ = static_cast<T*>(map);
        return true;
    }
    // The same for the file `name` of the state directory (sim_state_path).
    bool attach_state_file(const char* name, std::string* error) {
        return attach(sim_state_path(name), error);
    }
    void flush() {
        if (mapped_) sim_mapped_file_sync(mapped_, sizeof(T));
    }
    // Back to process memory, zeroed.
    void detach() {
        if (mapped_) sim_mapped_file_close(mapped_, sizeof(T));
        mapped_ = nullptr;
        memset(&memory_, 0, sizeof memory_);
    }
    // The process memory zeroed (the file, when one is attached, is left as it is).
    void clear_memory() { memset(&memory_, 0, sizeof memory_); }

  private:
    alignas(8) T memory_{};
    T* mapped_ = nullptr;
};
