// copy and rename: the argument text holds the new path (which may be quoted).
#include <cli/cli_args.h>

#include "storage_cli_internal.h"

namespace {

// copy and rename share this: the new path is the first, possibly quoted, word of the argument
// text. Without one the usage list is printed and the record is never opened. Success prints
// nothing; only a failing operation prints its error.
void copy_or_rename(VeskString* path, VeskString* args,
                    FS_Error (*operation)(Storage* storage, const char* old_path,
                                          const char* new_path)) {
    VeskString* new_path = vesk_string_alloc();
    if (!args_read_probably_quoted_string_and_trim(args, new_path)) {
        storage_cli_print_usage();
    } else {
        StorageCliRecord storage;
        const FS_Error error =
            operation(storage.get(), vesk_string_get_cstr(path), vesk_string_get_cstr(new_path));
        if (error != FSE_OK) storage_cli_print_error(error);
    }
    vesk_string_free(new_path);
}

}  // namespace

void storage_cli_copy(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    copy_or_rename(path, args, storage_common_copy);
}

void storage_cli_rename(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    copy_or_rename(path, args, storage_common_rename);
}
