// The certification declaration's choice; what it does is in matter_cd.h.
#include "matter_cd.h"

#include <stdio.h>
#include <string.h>

#include <iterator>

#include <vesk/core/check.h>
#include <vesk/core/log.h>

namespace {

constexpr char kTag[] = "MatterSrv";
// SIZE_MAX can never be an index into the three-name list, so it marks "no such name" in index_of
// and in the search start.
constexpr size_t kNoSelection = SIZE_MAX;

// Linear search with exact, case-sensitive comparison: "dev" gives 1, while "Dev" or an empty
// string gives kNoSelection, because every listed name is non-empty.
size_t index_of(const char* name) {
    for (size_t i = 0; i < std::size(kMatterCdCertificates); ++i) {
        if (strcmp(name, kMatterCdCertificates[i]) == 0) return i;
    }
    return kNoSelection;
}

// The selection file's text without the line end and blanks after it.
void read_wanted(MatterCd* cd, char* out, size_t size) {
    const size_t length =
        storage_simply_read_entire_file(cd->storage, kMatterCdSelectionPath, out, size);
    // A read that filled the whole buffer keeps only size - 1 bytes so the terminator fits. A
    // missing or empty file gives length 0 and so an empty string.
    size_t end = length < size ? length : size - 1;
    // Trailing line ends and blanks are trimmed backwards, so "dev\r\n" (end 5) becomes "dev" (end
    // 3); leading blanks are kept and then fail the name match.
    while (end > 0 && (out[end - 1] == '\n' || out[end - 1] == '\r' || out[end - 1] == ' ' ||
                       out[end - 1] == '\t'))
        --end;
    out[end] = 0;
}

bool printable(const char* name) {
    for (const char* c = name; *c != 0; ++c) {
        // Space and control bytes are refused. Bytes from 0x80 up are refused too: they fall below
        // 0x21 where char is signed and above 0x7e where it is unsigned.
        if (*c < 0x21 || *c > 0x7e) return false;
    }
    return true;
}

}  // namespace

void matter_cd_init(MatterCd* cd, Storage* storage) {
    vesk_check(cd != nullptr && storage != nullptr);
    cd->storage = storage;
    cd->lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    cd->wanted_selection[0] = 0;
    cd->de_facto_selection[0] = 0;
}

// The file is read outside the lock; only the copies into the shared strings are locked. The de
// facto name is cleared first, so a reader during the search sees nothing sent yet.
void matter_cd_prepare_initialization_frame(MatterCd* cd, MatterInitialization* init) {
    char wanted[kMatterCdNameMax + 1];
    read_wanted(cd, wanted, sizeof wanted);
    {
        VeskMutexLock guard(cd->lock);
        memcpy(cd->wanted_selection, wanted, sizeof wanted);
        cd->de_facto_selection[0] = 0;
    }
    size_t first = index_of(wanted);
    if (first == kNoSelection) {
        vesk_log_info(kTag, "no certificate selected or invalid selection - falling back");
        // The search runs only forward from the start index. Wanted "dev" (index 1) tries dev,
        // then certification, and never production; an unknown or empty name tries all three from
        // production.
        first = 0;
    }
    init->cd_certificate_length = 0;
    for (size_t i = first; i < std::size(kMatterCdCertificates); ++i) {
        const char* name = kMatterCdCertificates[i];
        char path[96];
        snprintf(path, sizeof path, kMatterCdPathFormat, name);
        vesk_log_debug(kTag, "trying \"%s\" (idx %zu) at \"%s\"", name, i, path);
        const size_t length =
            storage_simply_read_entire_file(cd->storage, path, cd->file, sizeof cd->file);
        if (length == 0) continue;
        if (length > kMatterCdCertificateMax) {
            // The frame holds 512 bytes: a longer declaration would go out cut, and corrupt.
            vesk_log_error(kTag, "\"%s\" is longer than %zu bytes, refused", path,
                           kMatterCdCertificateMax);
            continue;
        }
        vesk_log_debug(kTag, "success");
        init->cd_certificate_length = static_cast<uint16_t>(length);
        memcpy(init->cd_certificate, cd->file, length);
        // Only the de facto name needs the lock; `init` belongs to the caller and is filled before
        // it.
        VeskMutexLock guard(cd->lock);
        snprintf(cd->de_facto_selection, sizeof cd->de_facto_selection, "%s", name);
        return;
    }
    vesk_log_error(kTag, "no certificates available");
}

void matter_cd_get_wanted(MatterCd* cd, VeskString* name) {
    VeskMutexLock guard(cd->lock);
    vesk_string_set_str(name, cd->wanted_selection);
}

void matter_cd_get_de_facto(MatterCd* cd, VeskString* name) {
    VeskMutexLock guard(cd->lock);
    vesk_string_set_str(name, cd->de_facto_selection);
}

bool matter_cd_set_wanted(MatterCd* cd, const char* name) {
    vesk_check(name != nullptr);
    const size_t length = strlen(name);
    if (length == 0 || length > kMatterCdNameMax || !printable(name)) return false;
    // The folder may already exist, so the mkdir result is ignored; the write below decides
    // success.
    storage_simply_mkdir(cd->storage, kMatterCdSelectionFolder);
    if (!storage_simply_write_entire_file(cd->storage, kMatterCdSelectionPath, name, length)) {
        vesk_log_error(kTag, "Failed to write %s", kMatterCdSelectionPath);
        return false;
    }
    // Memory changes only after the file write succeeded, so the wanted name shown always matches
    // the file. The declaration actually sent changes only at the next prepare.
    VeskMutexLock guard(cd->lock);
    // length + 1 also copies the terminator; at most 63 + 1 bytes fit the 64-byte field.
    memcpy(cd->wanted_selection, name, length + 1);
    return true;
}
