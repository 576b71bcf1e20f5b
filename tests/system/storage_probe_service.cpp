// A module of its own for a test build of the simulator: the updater's entry (on the device a
// service that reads its files from storage) shows once at its start what the storage service
// sees on the card, for a test that prepared the card with peers and checks it with them
// afterwards: each entry of both volumes, the text of /ext/hello.txt, and its own writes, one on
// /ext and one on /bkp, which the start-up left read-only. Then it waits as a service does.
#include <stdint.h>

#include <storage.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/status.h>
#include <vesk/core/thread.h>

namespace {

constexpr char kTag[] = "StorageProbe";
constexpr char kWritten[] = "written by the firmware\n";

void list(Storage* storage, const char* volume) {
    File* dir = storage_file_alloc(storage);
    if (storage_dir_open(dir, volume)) {
        FileInfo info;
        char name[256];
        while (storage_dir_read(dir, &info, name, sizeof name)) {
            vesk_log_info(kTag, "%s/%s %s %llu", volume, name,
                          file_info_is_dir(&info) ? "dir" : "file",
                          static_cast<unsigned long long>(info.size));
        }
    } else {
        vesk_log_info(kTag, "%s: %s", volume, storage_file_get_error_desc(dir));
    }
    storage_dir_close(dir);
    storage_file_free(dir);
}

void write(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    if (storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
        storage_file_write(file, kWritten, sizeof kWritten - 1) == sizeof kWritten - 1) {
        vesk_log_info(kTag, "wrote %s", path);
    } else {
        vesk_log_info(kTag, "writing %s: %s", path, storage_file_get_error_desc(file));
    }
    storage_file_close(file);
    storage_file_free(file);
}

}  // namespace

int32_t updater_srv(void* context) {
    (void)context;
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    list(storage, "/bkp");
    list(storage, "/ext");
    char text[128];
    if (storage_simply_read_entire_file(storage, "/ext/hello.txt", text, sizeof text) > 0)
        vesk_log_info(kTag, "hello.txt: %s", text);
    write(storage, "/ext/firmware.txt");
    write(storage, "/bkp/firmware.txt");
    vesk_log_info(kTag, "done");
    vesk_record_close(RECORD_STORAGE);
    for (;;) (void)vesk_thread_flags_wait(1, VeskFlagWaitAny, VeskWaitForever);
}
