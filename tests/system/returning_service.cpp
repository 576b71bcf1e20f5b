// A module of its own for a test build of the simulator: a storage service entry that returns,
// which replaces the stand-in at link time (no edit of the tables) and breaks the rule that a
// service never returns.
#include <stdint.h>

#include <vesk/core/log.h>

int32_t storage_srv(void* context) {
    (void)context;
    vesk_log_info("Storage", "returning from the service entry");
    return 0;
}
