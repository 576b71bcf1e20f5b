// A firmware source that reaches the host kernel's port header by a relative path around the
// include folders: the include lint refuses it before it compiles.
#include "../../platform/kernel/port/vesk_port.h"

int vesk_layer_probe(void) {
    return 0;
}
