// File streams: a stream over a storage file (storage.h). Its position and size are the file's;
// the stream owns its File.
#pragma once

#include <storage.h>

#include "toolbox/stream/stream.h"

// A file stream with a closed file.
Stream* file_stream_alloc(Storage* storage);

// Opens the stream's file (storage_file_open: it waits while another thread holds the path).
// A stream that is not a file stream is a broken invariant.
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode,
                      FS_OpenMode open_mode);

// The error of the file's last operation; same rule.
FS_Error file_stream_get_error(Stream* stream);
