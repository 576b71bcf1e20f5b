// The frame-animation file (".anim"): its byte layout, its validation and the types its reader
// reports with. All integers are little-endian with no padding:
//
//   header (36 bytes) | sections chunk | frames chunk
//
// The sections chunk holds named ranges of display frames, the frames chunk the frame records
// (a 4-byte header and the image data, raw or run-length encoded, in 24-bit colour or 4-bit grey).
// Pure logic: the functions here work on bytes already read.
#pragma once

#include <stddef.h>
#include <stdint.h>

inline constexpr char kAnimFileSignature[8] = {'b', 'i', 'c', 'y', 'c', 'l', 'e', '0'};
inline constexpr size_t kAnimFileHeaderSize = 36;
inline constexpr size_t kAnimFileSectionFixedSize = 14;  // the fields before the name's terminator
inline constexpr size_t kAnimFileFrameHeaderSize = 4;
inline constexpr char kAnimFileDefaultSection[] = "default";
// The largest sections chunk the reader holds in memory (thousands of sections); a longer one
// is refused rather than exhausting the heap.
inline constexpr size_t kAnimFileMaxSectionsChunk = 65536;
// The smallest sections chunk: one record named "default".
inline constexpr size_t kAnimFileMinSectionsChunk =
    kAnimFileSectionFixedSize + sizeof kAnimFileDefaultSection - 1;

typedef enum : uint8_t {
    AnimFileColorFormatRgb888 = 0,
    AnimFileColorFormatGray4 = 1,
} AnimFileColorFormat;

typedef enum : uint8_t {
    AnimFileFrameEncodingRaw = 0,
    AnimFileFrameEncodingRle = 1,
} AnimFileFrameEncoding;

// No file flag is defined: the header's flags byte must be 0.
typedef enum : uint8_t {
    AnimFileFlagNone = 0,
} AnimFileFlag;

typedef struct {
    char signature[8];
    uint8_t flags;
    uint8_t width;
    uint8_t height;
    uint8_t color_format;
    uint8_t fps;
    uint16_t max_encoded_length;
    uint8_t _unused;
    uint32_t sections_chunk_length;
    uint32_t frames_chunk_length;
    uint32_t section_count;
    uint32_t file_frame_count;  // informative only
    uint32_t display_frame_count;
} AnimFileHeader;

typedef struct {
    uint8_t encoding;
    uint8_t duration;
    uint16_t encoded_length;
} AnimFileFrameHeader;

// One section record, decoded; `name` points into the sections chunk.
typedef struct {
    uint32_t start;
    uint32_t end;
    uint32_t frame_offs;
    uint8_t duration_override;
    const char* name;
} AnimFileSection;

typedef struct {
    size_t width;
    size_t height;
    size_t fps;
    size_t frames;
    size_t out_buffer_size;
} AnimFileInfo;

// What one display-frame step did (bits).
typedef enum : uint8_t {
    AnimFileFrameFlagNone = 0,
    AnimFileFrameFlagError = 1,
    AnimFileFrameFlagLast = 2,
    AnimFileFrameFlagFinished = 4,
    AnimFileFrameFlagLooping = 8,
    AnimFileFrameFlagSwitchToRequested = 16,
    AnimFileFrameFlagNoChange = 32,
} AnimFileFrameFlag;

typedef struct {
    AnimFileFrameFlag flags;
    size_t index;  // the display frame index before the step
} AnimFileFrameInfo;

// How a requested section plays (bits).
typedef enum : uint8_t {
    AnimFilePlayFlagNone = 0,
    AnimFilePlayFlagFinishCurrent = 1,  // switch only once the current range reached its end
    AnimFilePlayFlagLoop = 2,           // repeat the range
} AnimFilePlayFlag;

constexpr AnimFileFrameFlag operator|(AnimFileFrameFlag a, AnimFileFrameFlag b) {
    return static_cast<AnimFileFrameFlag>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr AnimFilePlayFlag operator|(AnimFilePlayFlag a, AnimFilePlayFlag b) {
    return static_cast<AnimFilePlayFlag>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

// Decodes the 36 header bytes and checks them against the file's size: the signature, a known
// colour format, no flags, at least one section and one display frame, a non-zero rate, a file
// exactly as long as header and chunks (below 4 GiB), a sections chunk that can hold "default"
// and is at most kAnimFileMaxSectionsChunk long, an image of at least one pixel, an even width
// for grey images, and RLE frames allowed when a packed image cannot fit a raw frame.
bool anim_file_header_decode(const uint8_t* bytes, uint64_t file_size, AnimFileHeader* header);

// Bytes of one packed image: 3 per pixel in colour, half a byte per pixel in grey.
size_t anim_file_packed_size(const AnimFileHeader* header);

AnimFileInfo anim_file_header_info(const AnimFileHeader* header);

// Checks the sections chunk of a file whose header passed: it ends with 0, its records are
// walked up to `section_count` (fewer records are accepted, more are not), the first is
// "default" covering every display frame from the first frame record, and every record has
// start <= end < display_frame_count and a frame offset inside the frames chunk.
bool anim_file_sections_check(const AnimFileHeader* header, const uint8_t* chunk);

// The last record named `name` of a checked chunk; false when none has the name.
bool anim_file_section_find(const AnimFileHeader* header, const uint8_t* chunk, const char* name,
                            AnimFileSection* section);

AnimFileFrameHeader anim_file_frame_header_decode(const uint8_t* bytes);

// Expands `pixels` grey pixels (two a byte, the left one in the high nibble) into RGB888: grey v
// becomes v × 16 in all three bytes.
void anim_file_gray4_expand(const uint8_t* packed, size_t pixels, uint8_t* rgb888);
