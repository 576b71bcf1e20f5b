// The readers of the update's downloaded documents: the input as a bundle's manifest (its
// members, path rules and prefixing) and as a release directory searched for two channels and
// targets. The system heap and the log are stood in for by the C library and silence.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <update_manifest.h>
#include <update_parser.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>

void* memmgr_malloc(size_t size) {
    return malloc(size);
}

void* memmgr_calloc(size_t count, size_t size) {
    return calloc(count, size);
}

void memmgr_free(void* pointer) {
    free(pointer);
}

void vesk_log_vprint_format(VeskLogLevel, const char*, const char*, va_list) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data);

    UpdateManifest* manifest = updater_manifest_alloc();
    if (updater_manifest_init_from_memory(manifest, text, size)) {
        for (int which = UpdateManifestPathStage; which <= UpdateManifestPathDfu; ++which) {
            const VeskString* path =
                updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(which));
            if (!update_manifest_path_is_safe(vesk_string_get_cstr(path))) abort();
        }
        updater_manifest_prefix_paths(manifest, "/ext/update/staging");
    }
    updater_manifest_free(manifest);

    UpdateMetadata metadata = {vesk_string_alloc(), vesk_string_alloc(), vesk_string_alloc(),
                               vesk_string_alloc(), vesk_string_alloc()};
    parse_update_json(text, size, "release", 7, &metadata);
    UpdateMetadata none = {nullptr, nullptr, nullptr, nullptr, nullptr};
    parse_update_json(text, size, "", 0, &none);
    vesk_string_free(metadata.url);
    vesk_string_free(metadata.id);
    vesk_string_free(metadata.version);
    vesk_string_free(metadata.sha256);
    vesk_string_free(metadata.changelog);
    return 0;
}
