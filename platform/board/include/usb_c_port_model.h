// The board's USB-C receptacle with a Power Delivery source on the far end of the cable: the
// scriptable source (pd_source_model.h) wired to UCPD1's model (ucpd_model.h) and to the charger's
// VBUS (bq25798_model.h). What the source sends goes on the wire at once, one frame after the
// other, and the peripheral receives it over its air time; what the firmware sends reaches the
// source when its transmission ends; the source's CC level shows on the line it is plugged into,
// and its VBUS on the charger (as an adapter of unknown type: a USB-C source without BC1.2
// signalling) at the voltage it gives: 5 V from attach and after a hard reset, the contract's
// voltage from its PS_RDY, none once detached. The receptacle holds one thing at a time: an attach
// replaces the charger's legacy adapter ("charger plug"), and plugging or unplugging one with the
// charger's verb detaches the source first. The source runs on board time (its timers are board
// events), with a patience of its own for the host's slowness (kUsbCPortPatienceMs) so that a
// loaded host does not look like a sink that broke the protocol.
//
// The control verb "pd" scripts it: offers, attach and detach, refusals, revision, data role,
// transition time, hard resets; "pd status" reports the contract and VBUS. At power-on (and at the
// simulator's start, also after a reset) the cable is unplugged (its script kept).
#pragma once

#include <stdint.h>

#include <functional>

#include "pd_source_model.h"
#include "sim_model.h"

extern const SimModel usb_c_port_model;

constexpr uint32_t kUsbCPortPatienceMs = 250;

// Runs `f` on the source, its clock brought to board time, then shows its CC levels to the
// peripheral and schedules its next timer. Model context.
void usb_c_port_with_source(const std::function<void(PdSourceModel&)>& f);
