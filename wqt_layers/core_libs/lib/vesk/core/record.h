// The record registry: a global directory of named public objects. A service creates its record
// once; clients open it by name and block until it exists, so the order in which services start
// does not matter.
#pragma once

#include <stdbool.h>

// Creates the registry (vesk_init calls it before the scheduler starts).
void vesk_record_init(void);
// Publishes `data` under `name`; a second create of the same name is a crash.
void vesk_record_create(const char* name, void* data);
// Counts a holder and waits, without limit, until the record exists; returns its data.
void* vesk_record_open(const char* name);
// The record's data with one holder counted, or null (nothing counted) when it does not exist:
// for threads that serve others and must not wait for a record that may never come.
void* vesk_record_try_open(const char* name);
// One holder less; closing a record that has no holder left is a crash.
void vesk_record_close(const char* name);
// True when the record exists (not merely awaited).
bool vesk_record_exists(const char* name);
// Removes the entry when nobody holds it (true); false, and nothing changes, while holders
// remain, including openers still waiting. The object itself is never freed here.
bool vesk_record_destroy(const char* name);
