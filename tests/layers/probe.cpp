// A firmware source of the layer probes: it includes the header the probe names. Built as
// firmware is (the firmware's flags and libraries), it compiles when that header is one firmware
// may use and fails when it is a host header.
#include VESK_PROBE_HEADER

int vesk_layer_probe(void) {
    return 0;
}
