// The frame-animation format and sequencer on the device, over files in memory that animgen
// wrote: the checks of a good file, play-once flags and indices, Gray4 expansion, and a frame
// that fails to decode, then loads once its bytes are right.
#include <string.h>

#include <anim_file/anim_file_reader.h>

#include "gray4.h"
#include "logic_test.h"
#include "sections_rgb888.h"

namespace {

struct Memory {
    const uint8_t* bytes;
    size_t size;
};

// Checks offset <= size first, then compares size against size - offset, so offset + size is never
// formed and cannot overflow.
bool read_memory(void* context, uint32_t offset, void* data, size_t size) {
    const Memory* memory = static_cast<const Memory*>(context);
    if (offset > memory->size || size > memory->size - offset) return false;
    memcpy(data, memory->bytes + offset, size);
    return true;
}

// reader.img points into these buffers, so the reader may only be stepped while this Player lives;
// out holds 64 pixels of 3 bytes.
struct Player {
    Memory memory;
    AnimFileHeader header;
    AnimFileReader reader;
    uint8_t encoded[64];
    uint8_t packed[32];
    uint8_t out[64 * 3];

    // The header is decoded and its sections checked before the reader is set up; either refusal
    // returns false with the reader not initialized.
    bool open(const uint8_t* bytes, size_t size) {
        memory = {bytes, size};
        if (!anim_file_header_decode(bytes, size, &header)) return false;
        if (!anim_file_sections_check(&header, bytes + kAnimFileHeaderSize)) return false;
        anim_file_reader_init(&reader, &header, bytes + kAnimFileHeaderSize, read_memory, &memory);
        reader.img = {encoded, packed, out};
        return true;
    }
};

}  // namespace

LOGIC_CASE(AnimFile, PlaysOnceThenFinished) {
    static Player player;
    LOGIC_EXPECT(player.open(kAnim_sections_rgb888, sizeof kAnim_sections_rgb888));
    const struct {
        uint8_t flags;
        uint32_t index;
        uint8_t red;
    } expected[] = {
        {AnimFileFrameFlagSwitchToRequested, 0, 0x00},
        {0, 0, 0x11},
        {AnimFileFrameFlagNoChange, 1, 0x11},
        {0, 2, 0x22},
        {0, 3, 0x33},
        {AnimFileFrameFlagLast, 4, 0x44},
        {AnimFileFrameFlagFinished | AnimFileFrameFlagNoChange, 5, 0x44},
        {AnimFileFrameFlagNoChange, 5, 0x44},
    };
    // Each step advances one frame and out[2] is compared with the expected red. After the frame
    // flagged Last (index 4), one step gives Finished with NoChange at index 5, and later steps
    // stay at 5 with NoChange.
    for (const auto& step : expected) {
        const AnimFileFrameInfo info = anim_file_reader_step(&player.reader);
        LOGIC_EXPECT_EQ(info.flags, step.flags);
        LOGIC_EXPECT_EQ(info.index, step.index);
        LOGIC_EXPECT_EQ(player.out[2], step.red);
    }
}

LOGIC_CASE(AnimFile, GreyExpandsHighNibbleFirst) {
    static Player player;
    LOGIC_EXPECT(player.open(kAnim_gray4, sizeof kAnim_gray4));
    LOGIC_EXPECT_EQ(anim_file_reader_step(&player.reader).flags,
                    AnimFileFrameFlagSwitchToRequested);
    const uint8_t first[6] = {0xF0, 0xF0, 0xF0, 0, 0, 0};
    LOGIC_EXPECT(memcmp(player.out, first, sizeof first) == 0);
    // Pixel 7 starts at byte 7 * 3 = 21 of out.
    LOGIC_EXPECT_EQ(player.out[7 * 3], 0x60);
}

LOGIC_CASE(AnimFile, ShortDecodeIsAnErrorThenRetried) {
    static uint8_t bytes[sizeof kAnim_sections_rgb888];
    memcpy(bytes, kAnim_sections_rgb888, sizeof bytes);
    static Player player;
    LOGIC_EXPECT(player.open(bytes, sizeof bytes));
    // The second record is RLE: one repeat run of 4 blocks; 3 decodes short.
    const size_t run = kAnimFileHeaderSize + player.header.sections_chunk_length + 16 + 4;
    // The byte is confirmed to be 4 before it is changed, so a different file layout fails here
    // rather than altering some other field.
    LOGIC_EXPECT_EQ(bytes[run], 4);
    bytes[run] = 3;
    anim_file_reader_step(&player.reader);
    // Two error steps in a row show that the reader retries the same frame; once the byte is
    // restored, that frame decodes as index 1.
    LOGIC_EXPECT_EQ(anim_file_reader_step(&player.reader).flags, AnimFileFrameFlagError);
    LOGIC_EXPECT_EQ(anim_file_reader_step(&player.reader).flags, AnimFileFrameFlagError);
    bytes[run] = 4;
    const AnimFileFrameInfo info = anim_file_reader_step(&player.reader);
    LOGIC_EXPECT_EQ(info.flags, AnimFileFrameFlagNone);
    LOGIC_EXPECT_EQ(info.index, 1u);
    LOGIC_EXPECT_EQ(player.out[2], 0x11);
}

LOGIC_CASE(AnimFile, RefusesWhatTheHeaderGetsWrong) {
    static uint8_t bytes[sizeof kAnim_sections_rgb888];
    const struct {
        size_t at;
        uint8_t value;
    } rows[] = {{0, 'B'}, {8, 1}, {11, 2}, {12, 0}, {24, 0}};
    // Each row alters one header byte of a fresh copy, and every altered header must be refused.
    for (const auto& row : rows) {
        memcpy(bytes, kAnim_sections_rgb888, sizeof bytes);
        bytes[row.at] = row.value;
        AnimFileHeader header;
        LOGIC_EXPECT(!anim_file_header_decode(bytes, sizeof bytes, &header));
    }
    AnimFileHeader header;
    // A size one byte larger than the file's must also be refused.
    LOGIC_EXPECT(!anim_file_header_decode(kAnim_sections_rgb888, sizeof bytes + 1, &header));
}
