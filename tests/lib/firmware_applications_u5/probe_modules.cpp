// Modules of the table probes. Built with PROBE_DOUBLE it provides the USB service and, as well,
// the intercom service, which the probe's tables make a stand-in (so its stand-in defines it
// too); without it, it provides nothing the tables name.
#include <stdint.h>

int32_t vesk_table_probe_unrelated(void* context) {
    (void)context;
    return 0;
}

#ifdef PROBE_DOUBLE
int32_t usb_srv(void* context) {
    (void)context;
    return 0;
}

int32_t intercom_srv(void* context) {
    (void)context;
    return 0;
}
#endif
