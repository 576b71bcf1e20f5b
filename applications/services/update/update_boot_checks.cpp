// The boot-time loader's checks; see update_boot_checks.h.
#include "update_boot_checks.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>
#include <toolbox/crc32_calc.h>
#include <toolbox/hash.h>
#include <toolbox/json_field.h>

#include "update_manifest.h"

namespace {

constexpr size_t kPathSize = 256;
constexpr size_t kShaTextLength = 64;

// Whether the SHA-256 of the bytes is the lower-case hex text `expected`.
bool sha256_is(const uint8_t* data, size_t size, const char* expected) {
    // Any text that is not exactly 64 characters fails before hashing, and upper-case hex never
    // matches the lower-case digits.
    if (strlen(expected) != kShaTextLength) return false;
    HashContext context;
    hash_init(&context, HashTypeSha256);
    hash_update(&context, data, size);
    uint8_t digest[HASH_SHA256_SIZE];
    hash_finish(&context, digest);
    static const char kDigits[] = "0123456789abcdef";
    // Each digest byte is compared as two characters, high nibble first: the byte 0xA3 must appear
    // as "a3".
    for (size_t i = 0; i < HASH_SHA256_SIZE; ++i) {
        if (expected[2 * i] != kDigits[digest[i] >> 4] ||
            expected[2 * i + 1] != kDigits[digest[i] & 0x0F]) {
            return false;
        }
    }
    return true;
}

struct Digests {
    // 64 hex characters plus the terminator.
    char manifest[kShaTextLength + 1];
    char stage[kShaTextLength + 1];
};

// Reads and parses the session file; both digest fields must be present as strings. The raw buffer
// is freed right after parsing because cJSON keeps its own copy, and cJSON_Delete accepts a null
// root.
bool read_digests(BootUpdateReadFile read, void* context, Digests* digests) {
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!read(context, BOOT_UPDATE_SESSION_PATH, kBootUpdateSessionMaxSize, &data, &size)) {
        return false;
    }
    cJSON* root = cJSON_ParseWithLength(reinterpret_cast<const char*>(data), size);
    free(data);
    const bool ok = root != nullptr &&
                    json_field_read_string(root, "manifest_sha256", digests->manifest,
                                           sizeof digests->manifest) == JsonFieldStatusOk &&
                    json_field_read_string(root, "stage_sha256", digests->stage,
                                           sizeof digests->stage) == JsonFieldStatusOk;
    cJSON_Delete(root);
    return ok;
}

// The pointer file's manifest path, as FatFs names it.
bool read_manifest_path(BootUpdateReadFile read, void* context, char* path) {
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!read(context, BOOT_UPDATE_POINTER_PATH, kBootUpdatePointerMaxSize, &data, &size)) {
        return false;
    }
    // The reader's bound keeps `size` at 255 or less, so 256 bytes hold the text and its
    // terminator.
    char text[kBootUpdatePointerMaxSize + 1];
    memcpy(text, data, size);
    text[size] = '\0';
    free(data);
    return boot_update_fatfs_path(text, path, kPathSize);
}

}  // namespace

// Only the first four characters are matched against a volume prefix. Because snprintf returns the
// full length it wanted, a result at or past `out_size` means the path was cut off and the call
// fails.
bool boot_update_fatfs_path(const char* path, char* out, size_t out_size) {
    const char* drive = nullptr;
    if (strncmp(path, "/ext", 4) == 0) drive = "1:/";
    if (strncmp(path, "/bkp", 4) == 0) drive = "0:/";
    const int written = drive != nullptr ? snprintf(out, out_size, "%s%s", drive, path + 4)
                                         : snprintf(out, out_size, "%s", path);
    return written >= 0 && static_cast<size_t>(written) < out_size;
}

// `stage` is zeroed first, so every failure leaves it empty. Checks run in order: pointer file,
// manifest, session digests, manifest SHA-256 before parsing, stage path relative to the
// manifest's folder, and finally the stage image's CRC-32 and SHA-256.
bool boot_update_load_stage(BootUpdateReadFile read, void* context, BootUpdateStage* stage) {
    *stage = BootUpdateStage{};
    char manifest_path[kPathSize];
    if (!read_manifest_path(read, context, manifest_path)) return false;

    uint8_t* manifest_data = nullptr;
    size_t manifest_size = 0;
    if (!read(context, manifest_path, kBootUpdateManifestMaxSize, &manifest_data, &manifest_size)) {
        return false;
    }
    Digests digests;
    UpdateManifest* manifest = updater_manifest_alloc();
    // Short-circuit order: the manifest is parsed only after its bytes match the session's digest.
    bool ok = read_digests(read, context, &digests) &&
              sha256_is(manifest_data, manifest_size, digests.manifest) &&
              updater_manifest_init_from_memory(
                  manifest, reinterpret_cast<const char*>(manifest_data), manifest_size);
    free(manifest_data);

    char stage_path[kPathSize] = "";
    if (ok) {
        // The manifest's folder: the path before its last "/".
        char folder[kPathSize];
        // Example: "1:/update/f/update.fuf" becomes the folder "1:/update/f", which the manifest's
        // paths are then prefixed with.
        snprintf(folder, sizeof folder, "%s", manifest_path);
        char* slash = strrchr(folder, '/');
        if (slash != nullptr) *slash = '\0';
        updater_manifest_prefix_paths(manifest, folder);
        const VeskString* path = updater_manifest_get_path(manifest, UpdateManifestPathStage);
        ok = path != nullptr && !vesk_string_empty(path) &&
             snprintf(stage_path, sizeof stage_path, "%s", vesk_string_get_cstr(path)) <
                 static_cast<int>(sizeof stage_path);
    }
    // The CRC is read before the manifest is freed; the stage path is already copied into
    // `stage_path`.
    const uint32_t crc = ok ? updater_manifest_get_updater_stage_crc32(manifest) : 0;
    updater_manifest_free(manifest);
    if (!ok) return false;

    uint8_t* data = nullptr;
    size_t size = 0;
    if (!read(context, stage_path, kBootUpdateStageMaxSize, &data, &size)) return false;
    // The CRC-32 starts from seed 0. A mismatch frees the image, and on success the caller owns
    // it.
    if (crc32_calc_buffer(0, data, size) != crc || !sha256_is(data, size, digests.stage)) {
        free(data);
        return false;
    }
    stage->data = data;
    stage->size = size;
    return true;
}
