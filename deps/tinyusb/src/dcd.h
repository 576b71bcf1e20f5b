// The device controller driver: what the device core needs of a controller, and the events the
// controller's interrupt hands the core (dcd_event_handler).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tusb_types.h"

typedef enum {
    DCD_EVENT_BUS_RESET,
    DCD_EVENT_UNPLUGGED,
    DCD_EVENT_SUSPEND,
    DCD_EVENT_RESUME,
    DCD_EVENT_SETUP_RECEIVED,
    DCD_EVENT_XFER_COMPLETE,
} dcd_eventid_t;

typedef struct {
    uint8_t rhport;
    uint8_t event_id;
    union {
        struct {
            tusb_speed_t speed;
        } bus_reset;
        tusb_control_request_t setup_received;
        struct {
            uint8_t ep_addr;
            uint32_t len;
        } xfer_complete;
    };
} dcd_event_t;

void dcd_init(uint8_t rhport);
void dcd_int_handler(uint8_t rhport);
void dcd_connect(uint8_t rhport);
void dcd_disconnect(uint8_t rhport);
void dcd_set_address(uint8_t rhport, uint8_t dev_addr);
bool dcd_edpt_open(uint8_t rhport, const tusb_desc_endpoint_t* desc);
void dcd_edpt_close_all(uint8_t rhport);
bool dcd_edpt_xfer(uint8_t rhport, uint8_t ep_addr, uint8_t* buffer, uint16_t total_bytes);
void dcd_edpt_stall(uint8_t rhport, uint8_t ep_addr);
void dcd_edpt_clear_stall(uint8_t rhport, uint8_t ep_addr);

// The core's entry for the controller's events (from its interrupt when `in_isr`).
void dcd_event_handler(const dcd_event_t* event, bool in_isr);
