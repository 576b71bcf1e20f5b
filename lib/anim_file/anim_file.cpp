/*
 * Opens an animation file from storage, checks its header and sections chunk, and gives the reader
 * a seek-and-read callback bound to the open file, so each frame is read from disk only when it is
 * stepped to. The order of calls is alloc, then anim_file_set_out_buf once, then frame steps.
 * anim_file_free also releases the decode buffers that anim_file_set_out_buf allocated.
 */
#include "anim_file.h"

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>

#include "anim_file_reader.h"

#define TAG "AnimFile"

struct AnimFile {
    File* file;
    AnimFileInfo info;
    uint8_t* sections;
    AnimFileReader reader;
    bool out_buffer_set;
};

namespace {

void log_load_error() {
    vesk_log_error(TAG, "Load error");
}

// Reads at an absolute offset, and a short read counts as a failure. A size of 0 succeeds once the
// seek does.
bool read_file_at(void* context, uint32_t offset, void* data, size_t size) {
    File* file = static_cast<File*>(context);
    if (!storage_file_seek(file, offset, true)) return false;
    return size == 0 || storage_file_read(file, data, size) == size;
}

}  // namespace

AnimFile* anim_file_alloc(Storage* storage, const char* path) {
    vesk_check(storage != nullptr && path != nullptr);
    File* file = storage_file_alloc(storage);
    uint8_t* sections = nullptr;
    AnimFileHeader header;
    uint8_t raw[kAnimFileHeaderSize];
    // The header is decoded only after all 36 bytes are read, and the real file size lets the
    // decoder refuse a file whose chunk lengths do not add up to it.
    bool ok = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING) &&
              read_file_at(file, 0, raw, sizeof raw) &&
              anim_file_header_decode(raw, storage_file_size(file), &header);
    if (ok) {
        // The header check keeps this length between the "default" minimum and
        // kAnimFileMaxSectionsChunk.
        sections = static_cast<uint8_t*>(memmgr_malloc(header.sections_chunk_length));
        ok = read_file_at(file, kAnimFileHeaderSize, sections, header.sections_chunk_length) &&
             anim_file_sections_check(&header, sections);
    }
    // This single cleanup path handles a failure at any step, including when `sections` was never
    // allocated.
    if (!ok) {
        log_load_error();
        memmgr_free(sections);
        storage_file_close(file);
        storage_file_free(file);
        return nullptr;
    }
    // Zero-filled, so `out_buffer_set` starts false.
    auto* anim = static_cast<AnimFile*>(memmgr_calloc(1, sizeof(AnimFile)));
    anim->file = file;
    anim->info = anim_file_header_info(&header);
    anim->sections = sections;
    // The open file is the reader's source, and the reader reads every frame through read_file_at.
    anim_file_reader_init(&anim->reader, &header, sections, read_file_at, file);
    return anim;
}

void anim_file_free(AnimFile* anim) {
    vesk_check(anim != nullptr);
    memmgr_free(anim->reader.img.encoded_buffer);
    memmgr_free(anim->reader.img.packed_buffer);
    storage_file_close(anim->file);
    storage_file_free(anim->file);
    memmgr_free(anim->sections);
    memmgr_free(anim);
}

void anim_file_set_out_buf(AnimFile* anim, uint8_t* buffer) {
    vesk_check(anim != nullptr && buffer != nullptr);
    vesk_check(!anim->out_buffer_set);
    anim->out_buffer_set = true;
    AnimFileImg* img = &anim->reader.img;
    const AnimFileHeader* header = &anim->reader.header;
    img->color_buffer = buffer;
    // When this is 0, no RLE buffer exists and load_frame refuses RLE frames. A grey image is
    // unpacked into `packed_buffer` first and then expanded into the RGB888 output.
    if (header->max_encoded_length != 0) {
        img->encoded_buffer = static_cast<uint8_t*>(memmgr_malloc(header->max_encoded_length));
    }
    if (header->color_format == AnimFileColorFormatGray4) {
        img->packed_buffer = static_cast<uint8_t*>(memmgr_malloc(anim_file_packed_size(header)));
    }
}

AnimFileInfo anim_file_info(AnimFile* anim) {
    vesk_check(anim != nullptr);
    return anim->info;
}

bool anim_file_set_section(AnimFile* anim, AnimFilePlayFlag flags, const char* name) {
    vesk_check(anim != nullptr && name != nullptr);
    return anim_file_reader_set_section(&anim->reader, flags, name);
}

AnimFileFrameInfo anim_file_frame(AnimFile* anim) {
    vesk_check(anim != nullptr);
    // Each step decodes straight into `color_buffer`, so the output buffer must already be set.
    vesk_check(anim->out_buffer_set);
    const AnimFileFrameInfo info = anim_file_reader_step(&anim->reader);
    if (info.flags & AnimFileFrameFlagError) log_load_error();
    return info;
}
