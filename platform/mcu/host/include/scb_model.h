// The system control block model's side for the host fault handler and the tests (which set fault
// status as a fault would).
#pragma once

#include <stdint.h>

// Sets fault status bits and, when their valid bits are given, the fault addresses.
void scb_host_record_fault(uint32_t cfsr, uint32_t mmfar, uint32_t bfar);
