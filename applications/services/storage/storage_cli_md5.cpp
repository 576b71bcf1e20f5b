// md5: the file's MD5 digest as 32 lower-case hex characters.
#include <stdio.h>

#include <toolbox/storage/file_digest.h>

#include "storage_cli_internal.h"

void storage_cli_md5(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)args;
    StorageCliRecord storage;
    StorageCliFile file(storage.get());
    VeskString* digest = vesk_string_alloc();
    FS_Error error = FSE_OK;
    if (md5_string_calc_file(file.get(), vesk_string_get_cstr(path), digest, &error)) {
        printf("%s\r\n", vesk_string_get_cstr(digest));
    } else {
        storage_cli_print_error(error);
    }
    vesk_string_free(digest);
}
