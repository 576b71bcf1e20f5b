// The thread entry of the service table's row "StorageSrv". Kept apart from the service itself:
// it names the firmware's back-end binding, which the back end the firmware is built with
// provides.
#include "storage_service.h"

int32_t storage_srv(void*) {
    storage_srv_run(&storage_firmware_backend);
}
