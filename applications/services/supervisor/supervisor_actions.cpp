// The storage warnings' repairs. Each runs in the thread "Supervisor" without the GUI lock (the
// lock is taken only to change the texts): it shows what it does, calls the storage service and,
// when that succeeded, resets the backup-SRAM record to its defaults. A failure keeps the record
// and shows its reason; the caller reboots after a key.
#include <vesk/core/log.h>
#include <vesk_hal_nvm.h>

#include "supervisor_i.h"

namespace {

struct Repair {
    const char* front_text;
    const char* back_text;
    const char* start_log;
    const char* done_log;
    const char* fail_log;  // followed by ": " and the error's description
    FS_Error (*run)(Storage* storage, const char* path);
    const char* path;
};

void show(Supervisor* supervisor, const char* front_text, const char* back_text) {
    gui_lock(supervisor->gui.gui);
    supervisor_show_texts_locked(supervisor, front_text, back_text);
    gui_unlock(supervisor->gui.gui);
}

bool run_repair(Supervisor* supervisor, const Repair& repair) {
    show(supervisor, repair.front_text, repair.back_text);
    vesk_log_info(kSupervisorTag, "%s", repair.start_log);
    const FS_Error error = repair.run(supervisor->storage, repair.path);
    if (error == FSE_OK) {
        vesk_log_info(kSupervisorTag, "%s", repair.done_log);
        vesk_hal_nvm_reset();
        return true;
    }
    const char* reason = storage_error_get_desc(error);
    vesk_log_error(kSupervisorTag, "%s: %s", repair.fail_log, reason);
    VeskString* back =
        vesk_string_alloc_printf("%s:\n%s\nPress any key to reboot", repair.fail_log, reason);
    show(supervisor, "Repair failed\nPress any key", vesk_string_get_cstr(back));
    vesk_string_free(back);
    return false;
}

}  // namespace

bool supervisor_action_make_filesystem(Supervisor* supervisor) {
    return run_repair(supervisor,
                      {"Creating filesystem...\nPlease wait", "Creating filesystem...\nPlease wait",
                       "Creating filesystem...", "Filesystem was successfully created",
                       "Failed to make filesystem", storage_sd_make_filesystem, "/"});
}

bool supervisor_action_format_backup(Supervisor* supervisor) {
    return run_repair(
        supervisor,
        {"Formatting backup...\nPlease wait", "Formatting backup partition...\nPlease wait",
         "Formatting backup partition...", "Backup partition formatted successfully",
         "Failed to format backup partition", storage_sd_format, "/bkp"});
}

bool supervisor_action_format_external(Supervisor* supervisor) {
    return run_repair(
        supervisor,
        {"Formatting external...\nPlease wait", "Formatting external partition...\nPlease wait",
         "Formatting external partition...", "External partition formatted successfully",
         "Failed to format external partition", storage_sd_format, "/ext"});
}
