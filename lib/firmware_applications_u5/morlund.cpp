/*
 * Brings the system up once the hardware layer runs. It logs the firmware's version record and the
 * boot mode, then starts one service thread per row of the generated service table. morlund_init
 * runs these steps in that order, and morlund_start_services is the loop that turns table rows
 * into started threads.
 */
#include "morlund.h"

#include <vesk/core/log.h>
#include <vesk/core/thread.h>
#include <vesk_hal_nvm.h>

namespace {
constexpr char kTag[] = "Morlund";
constexpr char kStartupTag[] = "SvcStartup";
}  // namespace

void morlund_print_version(const char* target, const Version* version) {
    // A missing version record still gives one line naming the target.
    if (version == nullptr) {
        vesk_log_info(kTag, "No build info for %s", target);
        return;
    }
    vesk_log_info(kTag,
                  "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s "
                  "(%s)%s\r\n\tGit Branch:\t\t%s",
                  target, version_get_version(version), version_get_builddate(version),
                  version_get_githash(version), version_get_gitbranchnum(version),
                  version_get_dirty_flag(version) ? " (dirty)" : "",
                  version_get_gitbranch(version));
}

void morlund_start_services(const MorlundInternalApplication* services, size_t count) {
    // Cast because %d expects an int and count is a size_t.
    vesk_log_info(kStartupTag, "Starting %d services", static_cast<int>(count));
    for (size_t i = 0; i < count; ++i) {
        const MorlundInternalApplication& row = services[i];
        vesk_log_debug(kStartupTag, "Starting service %s", row.name);
        VeskThread* thread = vesk_thread_alloc_service(row.name, row.stack_size, row.app, nullptr);
        // The id is set before the thread starts, so the service has it from its first step.
        vesk_thread_set_appid(thread, row.appid);
        // Nothing waits for the thread, so the next row starts at once.
        vesk_thread_start(thread);
    }
}

void morlund_init_services(void) {
    morlund_start_services(MORLUND_SERVICES, MORLUND_SERVICES_COUNT);
}

void morlund_init(void) {
    morlund_print_version("Firmware", version_get());
    vesk_log_info(kTag, "Boot mode %d", static_cast<int>(vesk_hal_nvm_get_boot_mode()));
    morlund_init_services();
    // This is logged once every service thread has started, not once they are ready.
    vesk_log_info(kTag, "Startup complete");
}
