// The soft-off application (the system table's row "Software Power Off", application id
// "soft_off"): the mode switch's off position.
#pragma once

#include <stdint.h>

int32_t soft_off_app(void* context);
