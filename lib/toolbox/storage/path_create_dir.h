// Creating a folder together with the parents it lacks, through the storage service.
#pragma once

#include <storage.h>

// Creates the folder `path` and every missing folder above it, from the top down. A folder that
// exists already (also one that appears meanwhile) is FSE_OK, and so are the volume roots "/ext"
// and "/bkp", which are never created. Otherwise the first failure, logged when it was a parent's.
// Trailing "/" and surrounding whitespace of `path` are ignored. Null arguments are a broken
// invariant.
FS_Error path_recursive_create_dir(Storage* storage, const char* path);
