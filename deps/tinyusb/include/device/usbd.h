// The device stack's API: start-up, the task, the interrupt entry, the bus state, control
// transfers, and the callbacks the application provides.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tusb_types.h"

typedef struct {
    tusb_role_t role;
    tusb_speed_t speed;
} tusb_rhport_init_t;

// Starts the device stack on root port `rhport` (0: the high-speed controller): its event queue,
// the controller, and the pull-up that tells a host a device is there. Once per process.
bool tusb_init(uint8_t rhport, const tusb_rhport_init_t* rh_init);
bool tud_inited(void);

// Runs the stack's events (set-up packets, finished transfers, bus events) in the calling thread,
// waiting at most `timeout_ms` for the first (UINT32_MAX: without limit). The class drivers'
// callbacks and the application's run here.
void tud_task_ext(uint32_t timeout_ms, bool in_isr);
static inline void tud_task(void) {
    tud_task_ext(UINT32_MAX, false);
}

// The controller's interrupt: reads its events into the stack's queue, nothing else.
void tud_int_handler(uint8_t rhport);

// The bus: configured by a host (mounted), suspended, the speed of the last reset.
bool tud_mounted(void);
bool tud_suspended(void);
bool tud_connected(void);
tusb_speed_t tud_speed_get(void);
bool tud_connect(void);
bool tud_disconnect(void);

// A control transfer's data stage: `len` bytes of `buffer` (at most the request's wLength are
// sent), then the status stage. The buffer must stay valid until the transfer ends.
bool tud_control_xfer(uint8_t rhport, const tusb_control_request_t* request, void* buffer,
                      uint16_t len);
// A control transfer without a data stage: the status stage alone.
bool tud_control_status(uint8_t rhport, const tusb_control_request_t* request);

// Application callbacks. Descriptors are returned as pointers to memory that stays valid.
const uint8_t* tud_descriptor_device_cb(void);
const uint8_t* tud_descriptor_configuration_cb(uint8_t index);
const uint16_t* tud_descriptor_string_cb(uint8_t index, uint16_t langid);
// Optional (weak, null by default: the request is stalled).
const uint8_t* tud_descriptor_bos_cb(void);
const uint8_t* tud_descriptor_device_qualifier_cb(void);
const uint8_t* tud_descriptor_other_speed_configuration_cb(uint8_t index);
// Vendor-type requests, at each stage; false stalls the request.
bool tud_vendor_control_xfer_cb(uint8_t rhport, uint8_t stage,
                                const tusb_control_request_t* request);
// Bus events (weak, empty by default).
void tud_mount_cb(void);
void tud_umount_cb(void);
void tud_suspend_cb(bool remote_wakeup_en);
void tud_resume_cb(void);
