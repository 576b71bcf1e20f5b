// What the device core offers its class drivers: the driver table's entry and the endpoint calls.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tusb_types.h"

typedef struct {
    const char* name;
    void (*init)(void);
    // The bus was reset or the configuration changed: every endpoint is closed.
    void (*reset)(uint8_t rhport);
    // Offered an interface descriptor of the configuration (alternate 0) and the bytes of the
    // configuration from it on: returns how many of them the driver takes, 0 when not its own.
    uint16_t (*open)(uint8_t rhport, const tusb_desc_interface_t* itf_desc, uint16_t max_len);
    // A control request for one of its interfaces, at each stage; false stalls it.
    bool (*control_xfer_cb)(uint8_t rhport, uint8_t stage, const tusb_control_request_t* request);
    // A transfer on one of its endpoints ended with `xferred_bytes`.
    bool (*xfer_cb)(uint8_t rhport, uint8_t ep_addr, uint32_t xferred_bytes);
} usbd_class_driver_t;

// Opens an endpoint for the calling driver.
bool usbd_edpt_open(uint8_t rhport, const tusb_desc_endpoint_t* desc);
// Starts a transfer; false when the endpoint has one in progress or the controller refuses it.
bool usbd_edpt_xfer(uint8_t rhport, uint8_t ep_addr, uint8_t* buffer, uint16_t total_bytes);
bool usbd_edpt_busy(uint8_t rhport, uint8_t ep_addr);
void usbd_edpt_stall(uint8_t rhport, uint8_t ep_addr);
// The interface `itf` belongs to the calling driver (from its open).
void usbd_claim_interface(uint8_t itf, const usbd_class_driver_t* driver);

// A diagnostic line for the application's log (tusb_log_cb), formatted as printf does.
void tu_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The network function's driver.
extern const usbd_class_driver_t ncm_device_driver;
