// The device stack's one header: types, descriptor building blocks, the device API and the
// network function.
#pragma once

#include "class/net/net_device.h"
#include "device/usbd.h"
#include "tusb_descriptors.h"
#include "tusb_types.h"
