// The EXTI model's side for the GPIO model and the tests.
//
// Modelled: the sixteen GPIO lines with their routing (EXTICR), triggers, masks and pending bits.
// A selected edge of the routed pin sets its pending bit whatever the masks (traced as "pending");
// while the interrupt is unmasked the line requests its interrupt (traced as "request") at every
// selected edge, and when the interrupt is unmasked with a bit pending. The request is an edge on
// the controller's line (irq_ctrl_raise from model context; the controller's pending bit from
// firmware context, when the firmware's own pin write made the edge), which the controller latches:
// an edge that comes while the line's handler runs makes it run once more, as the device's level
// request does once the handler has cleared the bit.
//
// Left out: the lines of other sources (PVD, COMP, RTC, USB ...), the software interrupt register,
// security and privilege, and the events' effect (the event mask is only stored).
#pragma once

#include <stdint.h>

#include "sim_model.h"

extern const SimModel exti_model;

// From the GPIO model: the level of pin `pin` of port `port_index` changed, as its input buffer
// sees it.
void exti_model_pin_edge(uint32_t port_index, uint32_t pin, bool rising);

// A line's registers now.
struct ExtiModelLine {
    uint8_t source;  // port index
    bool rising_trigger;
    bool falling_trigger;
    bool interrupt_unmasked;
    bool event_unmasked;
    bool rising_pending;
    bool falling_pending;
};
ExtiModelLine exti_model_line(uint32_t line);
