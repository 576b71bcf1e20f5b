// tree: every entry below a folder with its full path, folders before their contents; the path
// "/" gives both volumes.
#include <inttypes.h>
#include <stdio.h>

#include <toolbox/storage/dir_walk.h>

#include "storage_cli_internal.h"

namespace {

void print_tree(Storage* storage, const char* path) {
    DirWalk* walk = dir_walk_alloc(storage);
    VeskString* name = vesk_string_alloc();
    if (!dir_walk_open(walk, path)) {
        storage_cli_print_error(dir_walk_get_error(walk));
    } else {
        FileInfo info;
        bool any = false;
        DirWalkResult result;
        while ((result = dir_walk_read(walk, name, &info)) == DirWalkOK) {
            any = true;
            if (file_info_is_dir(&info)) {
                printf("\t[D] %s\r\n", vesk_string_get_cstr(name));
            } else {
                printf("\t[F] %s %llub\r\n", vesk_string_get_cstr(name),
                       static_cast<unsigned long long>(info.size));
            }
        }
        if (result == DirWalkError) {
            storage_cli_print_error(dir_walk_get_error(walk));
        } else if (!any) {
            puts("\tEmpty\r");
        }
    }
    dir_walk_close(walk);
    vesk_string_free(name);
    dir_walk_free(walk);
}

}  // namespace

void storage_cli_tree(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)args;
    StorageCliRecord storage;
    if (vesk_string_equal_str(path, "/")) {
        puts("\t[D] bkp\r");
        print_tree(storage.get(), "/bkp");
        puts("\t[D] ext\r");
        print_tree(storage.get(), "/ext");
    } else {
        print_tree(storage.get(), vesk_string_get_cstr(path));
    }
}
