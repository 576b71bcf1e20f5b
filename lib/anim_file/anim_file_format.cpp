#include "anim_file_format.h"

#include <string.h>

namespace {

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The largest data of one frame record (its length field is 16 bits).
constexpr size_t kMaxFrameData = 0xFFFF;

// Calls `visit(index, section)` for each record of a chunk whose last byte is 0, as the walk
// rule has it: it ends when fewer bytes than a record's fixed part remain, and fails when more
// records follow than the header counts. `visit` returning false ends the walk as a failure.
template <typename Visit>
bool walk_sections(const AnimFileHeader* header, const uint8_t* chunk, Visit visit) {
    const size_t length = header->sections_chunk_length;
    size_t position = 0;
    uint32_t index = 0;
    while (position < length && length - position >= kAnimFileSectionFixedSize) {
        if (index == header->section_count) return false;
        const uint8_t* record = chunk + position;
        AnimFileSection section;
        section.start = le32(record);
        section.end = le32(record + 4);
        section.frame_offs = le32(record + 8);
        section.duration_override = record[12];
        section.name = reinterpret_cast<const char*>(record + 13);
        // The chunk's last byte is 0, so the name ends inside the chunk.
        const size_t name_length = strlen(section.name);
        if (!visit(index, section)) return false;
        position += kAnimFileSectionFixedSize + name_length;
        ++index;
    }
    return true;
}

}  // namespace

bool anim_file_header_decode(const uint8_t* bytes, uint64_t file_size, AnimFileHeader* header) {
    memcpy(header->signature, bytes, sizeof header->signature);
    header->flags = bytes[8];
    header->width = bytes[9];
    header->height = bytes[10];
    header->color_format = bytes[11];
    header->fps = bytes[12];
    header->max_encoded_length = le16(bytes + 13);
    header->_unused = bytes[15];
    header->sections_chunk_length = le32(bytes + 16);
    header->frames_chunk_length = le32(bytes + 20);
    header->section_count = le32(bytes + 24);
    header->file_frame_count = le32(bytes + 28);
    header->display_frame_count = le32(bytes + 32);

    if (memcmp(header->signature, kAnimFileSignature, sizeof kAnimFileSignature) != 0) return false;
    if (header->color_format > AnimFileColorFormatGray4) return false;
    if (header->flags != AnimFileFlagNone) return false;
    if (header->section_count == 0 || header->display_frame_count == 0) return false;
    const uint64_t announced =
        uint64_t{kAnimFileHeaderSize} + header->sections_chunk_length + header->frames_chunk_length;
    if (file_size != announced || file_size > UINT32_MAX) return false;
    // The player steps every 1000 / fps milliseconds.
    if (header->fps == 0) return false;
    // Every file has its "default" record; a shorter chunk has none to check.
    if (header->sections_chunk_length < kAnimFileMinSectionsChunk) return false;
    if (header->sections_chunk_length > kAnimFileMaxSectionsChunk) return false;
    // A grey row packs two pixels a byte: an odd width would expand past the packed image.
    if (header->color_format == AnimFileColorFormatGray4 && header->width % 2 != 0) return false;
    if (header->width == 0 || header->height == 0) return false;
    // A packed image larger than a frame record can hold needs RLE frames.
    if (anim_file_packed_size(header) > kMaxFrameData && header->max_encoded_length == 0) {
        return false;
    }
    return true;
}

size_t anim_file_packed_size(const AnimFileHeader* header) {
    const size_t pixels = size_t{header->width} * header->height;
    return header->color_format == AnimFileColorFormatGray4 ? pixels / 2 : pixels * 3;
}

AnimFileInfo anim_file_header_info(const AnimFileHeader* header) {
    AnimFileInfo info;
    info.width = header->width;
    info.height = header->height;
    info.fps = header->fps;
    info.frames = header->display_frame_count;
    info.out_buffer_size = info.width * info.height * 3;
    return info;
}

bool anim_file_sections_check(const AnimFileHeader* header, const uint8_t* chunk) {
    if (header->sections_chunk_length < kAnimFileMinSectionsChunk) return false;
    if (chunk[header->sections_chunk_length - 1] != 0) return false;
    const uint64_t frames_start = uint64_t{kAnimFileHeaderSize} + header->sections_chunk_length;
    const uint64_t file_size = frames_start + header->frames_chunk_length;
    bool default_seen = false;
    const bool walked = walk_sections(header, chunk, [&](uint32_t index, const AnimFileSection& s) {
        if (s.start > s.end || s.end >= header->display_frame_count) return false;
        if (s.frame_offs < frames_start || s.frame_offs >= file_size) return false;
        if (index == 0) {
            if (strcmp(s.name, kAnimFileDefaultSection) != 0) return false;
            if (s.start != 0 || s.end != header->display_frame_count - 1) return false;
            if (s.frame_offs != frames_start) return false;
            default_seen = true;
        }
        return true;
    });
    return walked && default_seen;
}

bool anim_file_section_find(const AnimFileHeader* header, const uint8_t* chunk, const char* name,
                            AnimFileSection* section) {
    bool found = false;
    const bool walked = walk_sections(header, chunk, [&](uint32_t, const AnimFileSection& s) {
        if (strcmp(s.name, name) == 0) {
            *section = s;
            found = true;
        }
        return true;
    });
    return walked && found;
}

AnimFileFrameHeader anim_file_frame_header_decode(const uint8_t* bytes) {
    AnimFileFrameHeader frame;
    frame.encoding = bytes[0];
    frame.duration = bytes[1];
    frame.encoded_length = le16(bytes + 2);
    return frame;
}

void anim_file_gray4_expand(const uint8_t* packed, size_t pixels, uint8_t* rgb888) {
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t byte = packed[i / 2];
        const uint8_t grey = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
        memset(rgb888 + i * 3, grey * 16, 3);
    }
}
