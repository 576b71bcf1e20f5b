/*
 * Keeps the device name in a single file, with a mutex around every read and write of it. A get
 * rereads the file each time; when the file is missing or invalid, the default is returned and
 * written. A set validates, writes and then publishes the new name after leaving the lock. The
 * start-up hook creates the record and then does one get, so the file holds a usable name from
 * boot.
 */
#include "device_name.h"

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/mutex.h>
#include <vesk/core/record.h>

#include <storage.h>

#include "device_name_validate.h"

namespace {

constexpr char kTag[] = "Name";
constexpr char kAppsDataDir[] = "/ext/apps_data";
constexpr char kSettingsDir[] = "/ext/apps_data/settings";

}  // namespace

// The lock orders reads and writes of the file; on_change carries each new name.
struct DeviceName {
    VeskMutex* lock;
    VeskPubSub* on_change;
};

namespace {

// The stored name when the file holds a valid one (its first 20 bytes).
bool read_name(VeskString* name) {
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = false;
    char bytes[kDeviceNameMaxLength];
    if (!storage_file_open(file, kDeviceNamePath, FSAM_READ, FSOM_OPEN_EXISTING)) {
        vesk_log_warn(kTag, "Unable to open file config");
    } else if (storage_file_size(file) == 0) {
        vesk_log_warn(kTag, "File is empty");
    } else {
        const uint64_t size = storage_file_size(file);
        // Reads at most kDeviceNameMaxLength bytes. A 35-byte file yields its first 20, which are
        // then validated on their own, while "VORN Bar" yields all 8.
        const size_t wanted = size < kDeviceNameMaxLength ? size_t(size) : kDeviceNameMaxLength;
        if (storage_file_read(file, bytes, wanted) != wanted) {
            vesk_log_warn(kTag, "Unable to read name from file");
        } else if (!device_name_validate(bytes, wanted, nullptr)) {
            vesk_log_warn(kTag, "Disallowed device name in storage");
        } else {
            // The caller's string changes only on success; otherwise get_locked puts the default
            // in it.
            vesk_string_reset(name);
            // Pushed byte by byte because `bytes` has no terminator.
            for (size_t i = 0; i < wanted; ++i) vesk_string_push_back(name, bytes[i]);
            ok = true;
        }
    }
    storage_file_free(file);
    vesk_record_close(RECORD_STORAGE);
    return ok;
}

// Both directories are created, parent first, and FSOM_CREATE_ALWAYS truncates any old name.
bool store_name(const char* name, size_t size) {
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    bool ok = false;
    File* file = storage_file_alloc(storage);
    if (!storage_simply_mkdir(storage, kAppsDataDir) ||
        !storage_simply_mkdir(storage, kSettingsDir)) {
        vesk_log_error(kTag, "Unable to create settings dir");
    } else if (!storage_file_open(file, kDeviceNamePath, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        vesk_log_error(kTag, "Unable to create name file");
    } else if (storage_file_write(file, name, size) != size) {
        vesk_log_error(kTag, "Unable to write name");
    } else {
        ok = true;
    }
    storage_file_free(file);
    vesk_record_close(RECORD_STORAGE);
    return ok;
}

// The name, under the lock.
void get_locked(VeskString* name) {
    if (read_name(name)) return;
    vesk_string_set_str(name, kDeviceNameDefault);
    vesk_log_info(kTag, "Default name used");
    // sizeof minus one drops the terminator, matching the file's format. A failed save is only
    // logged, and the default is still returned.
    if (!store_name(kDeviceNameDefault, sizeof(kDeviceNameDefault) - 1)) {
        vesk_log_error(kTag, "Failed to save name");
    }
}

}  // namespace

void device_name_startup(void) {
    auto* device_name = static_cast<DeviceName*>(memmgr_calloc(1, sizeof(DeviceName)));
    device_name->lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    device_name->on_change = vesk_pubsub_alloc();
    // Created before the first get, so the record exists even when storage fails.
    vesk_record_create(RECORD_DEVICE_NAME, device_name);
    VeskString* name = vesk_string_alloc();
    device_name_get(device_name, name);
    vesk_log_info(kTag, "Device name: %s", vesk_string_get_cstr(name));
    vesk_string_free(name);
}

void device_name_get(DeviceName* device_name, VeskString* name) {
    vesk_check(device_name);
    vesk_check(name);
    VeskMutexLock guard(device_name->lock);
    get_locked(name);
}

bool device_name_set(DeviceName* device_name, const VeskString* name, VeskString* error) {
    vesk_check(device_name);
    vesk_check(name);
    {
        VeskMutexLock guard(device_name->lock);
        // Checked under the lock, so the validate and the store form one step against other sets.
        if (!device_name_validate(vesk_string_get_cstr(name), vesk_string_size(name), error)) {
            return false;
        }
        if (!store_name(vesk_string_get_cstr(name), vesk_string_size(name))) {
            if (error) vesk_string_set_str(error, "Failed to save name");
            return false;
        }
        vesk_log_info(kTag, "New name: %s", vesk_string_get_cstr(name));
    }
    // Published without the lock, so that a subscriber may read the name again.
    vesk_pubsub_publish(device_name->on_change, name);
    return true;
}

VeskPubSub* device_name_get_pubsub(DeviceName* device_name) {
    vesk_check(device_name);
    return device_name->on_change;
}
