// The file sink of a download: writes a response body into a new file on /ext or /bkp. Logs
// under "FetchFileSave".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <storage.h>
#include <vesk/core/vesk_string.h>

#include "fetch_file_save_path.h"

struct FetchFileSave {
    Storage* storage;
    File* file_handle;
    VeskString* file_path;
};

// The sink for `file_path`, or null: the path must be allowed (fetch_file_save_path_allowed), its
// folder is created with its parents, an existing file is removed first and the file is opened
// with create-always.
FetchFileSave* fetch_file_save_alloc(const char* file_path);

// Appends `size` bytes (data and a non-zero size required); false when the file is not open or a
// write falls short.
bool fetch_file_save_write(FetchFileSave* sink, const uint8_t* data, size_t size);

// Closes the file and removes it when it exists.
void fetch_file_save_remove(FetchFileSave* sink);

// Closes the file and frees the sink.
void fetch_file_save_free(FetchFileSave* sink);
