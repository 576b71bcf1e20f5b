/*
 * Keeps a global, mutex-guarded list of named entries, each with an event flag whose bit 0 marks
 * that the data has been published. Open finds or creates an entry, counts a holder under the lock
 * and then waits on the flag outside it, so a client may open before the service creates; create
 * fills the same entry and sets the flag, waking every waiter. Close and destroy work only on
 * entries that exist, and destroy refuses while holders_count is above 0. vesk_record_init must
 * run before any other call.
 */
#include "record.h"

#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "event_flag.h"
#include "list.h"
#include "mutex.h"

namespace {

constexpr uint32_t kPresent = 1u;  // event bit 0: the record's data is there

struct VeskRecordData {
    VeskEventFlag* flags;
    void* data;
    // Opens (including those still waiting) and successful try_opens not yet closed.
    size_t holders_count;
    char* name;  // a copy: callers may pass texts built at run time
    VeskListLink<VeskRecordData> link;
};

struct Registry {
    VeskMutex* mutex;
    VeskList<VeskRecordData, &VeskRecordData::link> entries;  // in creation order
};

// Null until vesk_record_init; every public call checks it.
Registry* g_registry = nullptr;

// The registry's lock, for the guard's scope.
VeskMutex* registry_mutex() {
    vesk_check(g_registry != nullptr);
    return g_registry->mutex;
}

// A linear strcmp scan; the caller holds the registry lock.
VeskRecordData* find(const char* name) {
    return g_registry->entries.find_if(
        [name](VeskRecordData* entry) { return strcmp(entry->name, name) == 0; });
}

// A new entry is a placeholder: calloc leaves data null and holders at 0, and its flag is clear
// until create publishes it.
VeskRecordData* find_or_make(const char* name) {
    if (VeskRecordData* entry = find(name)) return entry;
    auto* entry = static_cast<VeskRecordData*>(calloc(1, sizeof(VeskRecordData)));
    entry->flags = vesk_event_flag_alloc();
    entry->name = strdup(name);
    g_registry->entries.push_back(entry);
    return entry;
}

}  // namespace

void vesk_record_init(void) {
    g_registry = static_cast<Registry*>(calloc(1, sizeof(Registry)));
    g_registry->mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
}

void vesk_record_create(const char* name, void* data) {
    vesk_check(g_registry != nullptr && name != nullptr);
    VeskMutexLock lock(registry_mutex());
    VeskRecordData* entry = find_or_make(name);
    // A record is created once, whatever its data (null data is a valid record).
    vesk_check((vesk_event_flag_get(entry->flags) & kPresent) == 0);
    entry->data = data;
    // Set after the data is stored, so a waiter woken by the flag reads the published pointer.
    vesk_event_flag_set(entry->flags, kPresent);
}

void* vesk_record_open(const char* name) {
    vesk_check(g_registry != nullptr && name != nullptr);
    VeskRecordData* entry;
    {
        VeskMutexLock lock(registry_mutex());
        entry = find_or_make(name);
        // Counted under the lock and before waiting, so destroy cannot remove the entry while this
        // opener sleeps on its flag.
        ++entry->holders_count;
    }
    // Outside the lock: the creator needs it. The entry stays while this holder is counted.
    const uint32_t flags = vesk_event_flag_wait(entry->flags, kPresent,
                                                VeskFlagWaitAny | VeskFlagNoClear, VeskWaitForever);
    // NoClear leaves bit 0 set for later openers; the returned flag word must be exactly kPresent.
    vesk_check(flags == kPresent);
    return entry->data;
}

void* vesk_record_try_open(const char* name) {
    vesk_check(g_registry != nullptr && name != nullptr);
    VeskMutexLock lock(registry_mutex());
    VeskRecordData* entry = find(name);
    // A placeholder that others are waiting on counts as absent, and no entry is made for an
    // unknown name.
    if (entry == nullptr || !(vesk_event_flag_get(entry->flags) & kPresent)) return nullptr;
    ++entry->holders_count;
    return entry->data;
}

void vesk_record_close(const char* name) {
    vesk_check(g_registry != nullptr && name != nullptr);
    VeskMutexLock lock(registry_mutex());
    VeskRecordData* entry = find(name);
    vesk_check(entry != nullptr);
    // Closing more times than opened is a crash.
    vesk_check(entry->holders_count > 0);
    --entry->holders_count;
}

bool vesk_record_exists(const char* name) {
    vesk_check(g_registry != nullptr && name != nullptr);
    VeskMutexLock lock(registry_mutex());
    VeskRecordData* entry = find(name);
    return entry && (vesk_event_flag_get(entry->flags) & kPresent);
}

bool vesk_record_destroy(const char* name) {
    vesk_check(g_registry != nullptr && name != nullptr);
    VeskMutexLock lock(registry_mutex());
    VeskRecordData* entry = find(name);
    vesk_check(entry != nullptr);
    // Returns false without changes, leaving both the entry and its data in place.
    if (entry->holders_count > 0) return false;
    // Only the entry's own parts are freed; the published data pointer is left to its owner.
    g_registry->entries.remove(entry);
    vesk_event_flag_free(entry->flags);
    free(entry->name);
    free(entry);
    return true;
}
