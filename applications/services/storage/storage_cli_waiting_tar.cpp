// extract until the tar archives are in the tree (storage_cli_extract.cpp takes over then): it
// answers that the function is not implemented.
#include "storage_cli_internal.h"

void storage_cli_extract(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)path;
    (void)args;
    storage_cli_print_error(FSE_NOT_IMPLEMENTED);
}
