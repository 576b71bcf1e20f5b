// The updater service's entry in the service table.
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "updater_i.h"

int32_t updater_srv(void*) {
    Updater* updater = updater_service_alloc();
    vesk_record_create(RECORD_UPDATER, updater);
    vesk_log_info("Updater", "Started");
    for (;;) updater_service_run(updater);
}
