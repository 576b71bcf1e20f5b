// The subcommands of the "storage" command and what they share: the table, the usage and error
// texts, and holders that give back the record and the handles they take.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <containers/pipe.h>
#include <vesk/core/record.h>
#include <vesk/core/vesk_string.h>

#include "storage.h"

// A subcommand: the session's pipe, the path argument and the rest of the argument text.
typedef void (*StorageCliCommandImpl)(PipeSide* pipe, VeskString* path, VeskString* args);

typedef struct {
    const char* command;
    const char* help;
    StorageCliCommandImpl impl;
} StorageCliCommand;

// Every subcommand, in the order of the usage list.
extern const StorageCliCommand storage_cli_commands[];
extern const size_t storage_cli_commands_count;

// "Usage:", the command line's form, the volumes, and one line per subcommand.
void storage_cli_print_usage(void);
// "Storage error: <the error's text>".
void storage_cli_print_error(FS_Error error);
// The error of a write that moved fewer bytes than asked: the handle's error, or, when the back
// end reported none, the volume is full.
void storage_cli_print_write_error(File* file);

void storage_cli_write_chunk(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_read_chunks(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_list(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_md5(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_stat(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_info(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_tree(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_read(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_write(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_copy(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_remove(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_rename(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_mkdir(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_timestamp(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_extract(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_format(PipeSide* pipe, VeskString* path, VeskString* args);
void storage_cli_mkfs(PipeSide* pipe, VeskString* path, VeskString* args);

// The record "storage", held for the holder's scope.
class StorageCliRecord {
  public:
    StorageCliRecord() : storage_(static_cast<Storage*>(vesk_record_open(RECORD_STORAGE))) {}
    ~StorageCliRecord() { vesk_record_close(RECORD_STORAGE); }
    StorageCliRecord(const StorageCliRecord&) = delete;
    StorageCliRecord& operator=(const StorageCliRecord&) = delete;
    Storage* get() const { return storage_; }

  private:
    Storage* storage_;
};

// A handle, freed (and so closed) at the end of the holder's scope.
class StorageCliFile {
  public:
    explicit StorageCliFile(Storage* storage) : file_(storage_file_alloc(storage)) {}
    ~StorageCliFile() { storage_file_free(file_); }
    StorageCliFile(const StorageCliFile&) = delete;
    StorageCliFile& operator=(const StorageCliFile&) = delete;
    File* get() const { return file_; }

  private:
    File* file_;
};

// A heap buffer, freed at the end of the holder's scope: the command's stack is small.
class StorageCliBuffer {
  public:
    explicit StorageCliBuffer(size_t size) : bytes_(static_cast<uint8_t*>(malloc(size))) {}
    ~StorageCliBuffer() { free(bytes_); }
    StorageCliBuffer(const StorageCliBuffer&) = delete;
    StorageCliBuffer& operator=(const StorageCliBuffer&) = delete;
    uint8_t* get() const { return bytes_; }

  private:
    uint8_t* bytes_;
};
