// The image cache: entries of decoded file sources, newest first, with a count of the draw
// tasks using each.
#include "lv_image_cache.h"

#include <string.h>

#include "lv_internal.h"

struct lv_image_cache_entry_t {
    // Owns the decoded buffer, released through lv_image_decoder_close in free_entry.
    lv_image_decoder_dsc_t dsc;
    char* path;     // null for a descriptor source
    uint32_t refs;  // draw tasks using it
    // An entry can be out of the list yet alive while refs is above zero; lv_image_cache_release
    // then frees it.
    bool cached;    // in the list
    lv_image_cache_entry_t* next;
};

namespace {

constinit lv_image_cache_entry_t* entries = nullptr;
// Sum of entry_size over listed entries only; unlisted entries are not counted.
constinit uint32_t cached_size = 0;

uint32_t entry_size(const lv_image_cache_entry_t* e) {
    return e->dsc.decoded->data_size;
}

void free_entry(lv_image_cache_entry_t* e) {
    lv_image_decoder_close(&e->dsc);
    lv_free(e->path);
    lv_free(e);
}

// Takes e out of the list; freed now unless a task still uses it.
void unlink(lv_image_cache_entry_t* e) {
    for (lv_image_cache_entry_t** p = &entries; *p != nullptr; p = &(*p)->next) {
        if (*p == e) {
            *p = e->next;
            break;
        }
    }
    e->cached = false;
    // The size leaves the budget now, even if a draw task keeps the entry alive.
    cached_size -= entry_size(e);
    if (e->refs == 0) free_entry(e);
}

// Makes room for size bytes by dropping the oldest unused entries; false where it cannot.
bool make_room(uint32_t size) {
    while (cached_size + size > LV_IMAGE_CACHE_SIZE) {
        lv_image_cache_entry_t* oldest = nullptr;
        for (lv_image_cache_entry_t* e = entries; e != nullptr; e = e->next) {
            // The list is newest first, so the last unused entry seen is the oldest. Example: A,
            // B, C with C in use: B is dropped.
            if (e->refs == 0) oldest = e;
        }
        // Every listed entry is in use, so no room can be made.
        if (oldest == nullptr) return false;
        unlink(oldest);
    }
    return true;
}

lv_image_cache_entry_t* decode(const void* src) {
    auto* e =
        static_cast<lv_image_cache_entry_t*>(lv_malloc_zeroed(sizeof(lv_image_cache_entry_t)));
    if (e == nullptr) return nullptr;
    if (lv_image_decoder_open(&e->dsc, src, nullptr) != LV_RESULT_OK) {
        lv_free(e);
        return nullptr;
    }
    return e;
}

}  // namespace

void lv_image_cache_core_deinit(void) {
    lv_image_cache_drop(nullptr);
}

void lv_image_cache_drop_decoder(const lv_image_decoder_t* decoder) {
    lv_image_cache_entry_t* e = entries;
    while (e != nullptr) {
        // next is read first because unlink may free e.
        lv_image_cache_entry_t* next = e->next;
        if (e->dsc.decoder == decoder) unlink(e);
        e = next;
    }
}

void lv_image_cache_drop(const void* src) {
    lv_image_cache_entry_t* e = entries;
    while (e != nullptr) {
        lv_image_cache_entry_t* next = e->next;
        // A null src drops every entry; otherwise only the entry whose path equals src. Descriptor
        // sources are never listed.
        if (src == nullptr || (lv_image_src_get_type(src) == LV_IMAGE_SRC_FILE &&
                               strcmp(e->path, static_cast<const char*>(src)) == 0)) {
            unlink(e);
        }
        e = next;
    }
}

lv_image_cache_entry_t* lv_image_cache_acquire(const void* src) {
    const lv_image_src_t type = lv_image_src_get_type(src);
    if (type == LV_IMAGE_SRC_FILE) {
        const auto* path = static_cast<const char*>(src);
        for (lv_image_cache_entry_t** p = &entries; *p != nullptr; p = &(*p)->next) {
            lv_image_cache_entry_t* e = *p;
            if (strcmp(e->path, path) != 0) continue;
            // Moved to the front: the most recently used.
            *p = e->next;
            e->next = entries;
            entries = e;
            // Each acquire must be paired with lv_image_cache_release.
            e->refs++;
            return e;
        }
    } else if (type != LV_IMAGE_SRC_VARIABLE) {
        return nullptr;
    }
    // Descriptor sources, and file sources not yet listed, are decoded afresh.
    lv_image_cache_entry_t* e = decode(src);
    if (e == nullptr) return nullptr;
    e->refs = 1;
    // A file image that does not fit, or whose path copy fails, is still returned with refs 1 but
    // unlisted, so its last release frees it.
    if (type == LV_IMAGE_SRC_FILE && make_room(entry_size(e))) {
        const size_t len = strlen(static_cast<const char*>(src));
        e->path = static_cast<char*>(lv_malloc(len + 1));
        if (e->path != nullptr) {
            memcpy(e->path, src, len + 1);
            e->cached = true;
            e->next = entries;
            entries = e;
            cached_size += entry_size(e);
        }
    }
    return e;
}

void lv_image_cache_release(lv_image_cache_entry_t* entry) {
    // Null or already released entries are ignored.
    if (entry == nullptr || entry->refs == 0) return;
    entry->refs--;
    if (entry->refs == 0 && !entry->cached) free_entry(entry);
}

const lv_draw_buf_t* lv_image_cache_entry_pixels(const lv_image_cache_entry_t* entry) {
    return entry->dsc.decoded;
}

const lv_image_header_t* lv_image_cache_entry_header(const lv_image_cache_entry_t* entry) {
    return &entry->dsc.header;
}

uint32_t lv_image_cache_get_size(void) {
    return cached_size;
}
