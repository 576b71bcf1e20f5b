// The frame-animation sequencer: plays the frame records of a checked file section by section
// into an RGB888 buffer, one display frame a step, reading through a source of bytes by offset.
// Pure logic: the caller owns the source, the sections chunk and every buffer (the storage-backed
// AnimFile in anim_file.h, or a buffer in memory).
//
// Reporting rules (one step per display frame):
// - the first step after a range became active loads its first frame, with the range's duration
//   override or the frame's own duration, without advancing the index;
// - when the last display frame of the range is shown, the end of the range is applied (a
//   pending range becomes active, a looping range restarts, or the range finishes) and what it
//   produced (SwitchToRequested, Looping, Finished) is reported once, at the next step: with the
//   first frame of the new range, or as Finished with NoChange;
// - a finished range then reports NoChange until a section is requested;
// - a failed load or decode reports Error and changes nothing, so the next step tries the same
//   frame again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "anim_file_format.h"

// Reads `size` bytes at `offset`; false unless all of them were read.
typedef bool (*AnimFileReadAt)(void* context, uint32_t offset, void* data, size_t size);

typedef struct {
    uint32_t start;
    uint32_t end;
    uint32_t start_offset;
    uint8_t start_duration_override;
    AnimFilePlayFlag flags;
} AnimFileRange;

typedef struct {
    AnimFileRange active;
    AnimFileRange pending;
    bool is_pending;
} AnimFileStart;

typedef struct {
    uint32_t requested_file_frame;  // file offset of the frame record to show
    uint32_t loaded_file_frame;     // file offset of the record now in the output
    bool load_requested;            // the next step loads even when the offsets are equal
    bool finished;                  // the active range ended and stays at its end
    AnimFileFrameHeader frame_hdr;  // of the loaded record
    uint32_t disp_frame_idx;
    uint32_t last_disp_frame;
    uint32_t remaining_duration;
    AnimFileFrameFlag flags;  // gathered for the next report
} AnimFileSeq;

typedef struct {
    uint8_t* encoded_buffer;  // max_encoded_length bytes, when that is not 0
    uint8_t* packed_buffer;   // the packed grey image, Gray4 only
    uint8_t* color_buffer;    // the output, width × height × 3 bytes
} AnimFileImg;

typedef struct {
    AnimFileReadAt read_at;
    void* source;
    AnimFileHeader header;
    const uint8_t* sections;  // the checked sections chunk
    AnimFileImg img;
    AnimFileSeq seq;
    AnimFileStart start;
} AnimFileReader;

// Sets up a reader of a file whose header and sections chunk passed their checks, with section
// "default" requested and no buffers yet.
void anim_file_reader_init(AnimFileReader* reader, const AnimFileHeader* header,
                           const uint8_t* sections, AnimFileReadAt read_at, void* source);

// Requests the last section named `name`; false (and nothing changed) when there is none.
bool anim_file_reader_set_section(AnimFileReader* reader, AnimFilePlayFlag flags, const char* name);

// Requests a range: with FinishCurrent while the index is not at the active range's end it
// waits as the pending range (replacing an earlier one); otherwise it becomes active at once.
void anim_file_reader_request(AnimFileReader* reader, const AnimFileRange* range);

// One display-frame step. Needs img set: color_buffer always, packed_buffer for Gray4, and
// encoded_buffer for RLE frames (a file without one refuses them).
AnimFileFrameInfo anim_file_reader_step(AnimFileReader* reader);
