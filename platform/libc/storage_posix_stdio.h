// C library streams over the storage service's POSIX file layer (storage_posix.h), for library
// code on the host that reads files through stdio: the stream's reads, writes, seeks and close
// go to the layer's descriptor calls. The host's own file calls (fopen, open, ...) are left as
// they are, so the process keeps its real files; only streams made here reach storage.
#pragma once

#include <stdio.h>

// Opens a storage path as a stream with an fopen mode: "r", "w", "a", each with "+" for reading
// and writing; "b" is ignored and "x" (with "w" or "a") refuses an existing file. The stream, or
// null with errno set (EINVAL for a mode it does not know, else the layer's reason for refusing
// the open). Closed with fclose.
FILE* storage_posix_fopen(const char* path, const char* mode);
