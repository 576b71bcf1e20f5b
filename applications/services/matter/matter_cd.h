// The certification declaration the Matter service sends at start: which one the user asked for
// (cd_selection.txt), which one was found and sent, and the asking for another at the next
// start. The wanted name is read at start and changed by callers; the lock keeps the two apart.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <intercom_records/matter_records.h>
#include <storage.h>
#include <vesk/core/mutex.h>
#include <vesk/core/vesk_string.h>

inline constexpr char kMatterCdSelectionPath[] = "/ext/apps_data/matter/cd_selection.txt";
inline constexpr char kMatterCdSelectionFolder[] = "/ext/apps_data/matter";
// The file of a declaration's name.
inline constexpr char kMatterCdPathFormat[] = "/ext/apps_assets/matter/cd-%s.der";
inline constexpr size_t kMatterCdNameMax = 63;

// The names in search order.
inline constexpr const char* kMatterCdCertificates[] = {"production", "dev", "certification"};

typedef struct {
    Storage* storage;
    VeskMutex* lock;
    char wanted_selection[kMatterCdNameMax + 1];    // empty: none
    char de_facto_selection[kMatterCdNameMax + 1];  // empty: none sent
    // One declaration file as read, with room to tell one too long for the frame.
    uint8_t file[kMatterCdCertificateMax + 2];
} MatterCd;

void matter_cd_init(MatterCd* cd, Storage* storage);
// Reads the wanted name, searches the declarations and fills the frame's length and bytes
// (length 0 when none is found); the one found becomes the de facto selection.
void matter_cd_prepare_initialization_frame(MatterCd* cd, MatterInitialization* init);
void matter_cd_get_wanted(MatterCd* cd, VeskString* name);
void matter_cd_get_de_facto(MatterCd* cd, VeskString* name);
// Writes the name for the next start; false for an empty, long or unprintable name or a failed
// write.
bool matter_cd_set_wanted(MatterCd* cd, const char* name);
