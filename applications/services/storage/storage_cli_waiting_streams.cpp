// copy and rename until the storage client's copy and rename are in the tree
// (storage_cli_copy.cpp takes over then): both answer that the function is not implemented.
#include "storage_cli_internal.h"

void storage_cli_copy(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)path;
    (void)args;
    storage_cli_print_error(FSE_NOT_IMPLEMENTED);
}

void storage_cli_rename(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)path;
    (void)args;
    storage_cli_print_error(FSE_NOT_IMPLEMENTED);
}
