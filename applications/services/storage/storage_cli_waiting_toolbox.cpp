// md5 and tree until the file hashes and the directory walk of the toolbox are in the tree
// (storage_cli_md5.cpp and storage_cli_tree.cpp take over then): both answer that the function
// is not implemented.
#include "storage_cli_internal.h"

void storage_cli_md5(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)path;
    (void)args;
    storage_cli_print_error(FSE_NOT_IMPLEMENTED);
}

void storage_cli_tree(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)path;
    (void)args;
    storage_cli_print_error(FSE_NOT_IMPLEMENTED);
}
