#include "anim_file_reader.h"

#include <string.h>

#include <toolbox/rle.h>

namespace {

AnimFileFrameFlag add(AnimFileFrameFlag flags, AnimFileFrameFlag more) {
    return flags | more;
}

AnimFileFrameInfo report(AnimFileSeq* seq, size_t index, AnimFileFrameFlag flags) {
    AnimFileFrameInfo info{add(flags, seq->flags), index};
    seq->flags = AnimFileFrameFlagNone;
    return info;
}

void activate(AnimFileReader* reader, const AnimFileRange* range, AnimFileFrameFlag reason) {
    AnimFileSeq* seq = &reader->seq;
    reader->start.active = *range;
    reader->start.is_pending = false;
    seq->disp_frame_idx = range->start;
    seq->last_disp_frame = range->end;
    seq->requested_file_frame = range->start_offset;
    seq->remaining_duration = range->start_duration_override;
    seq->load_requested = true;
    seq->finished = false;
    seq->flags = add(seq->flags, reason);
}

// The active range showed its last display frame: a pending range takes over, a looping range
// starts again, or the range finishes and stays at its end.
void end_of_range(AnimFileReader* reader) {
    AnimFileStart* start = &reader->start;
    if (start->is_pending) {
        const AnimFileRange pending = start->pending;
        activate(reader, &pending, AnimFileFrameFlagSwitchToRequested);
    } else if (start->active.flags & AnimFilePlayFlagLoop) {
        const AnimFileRange active = start->active;
        activate(reader, &active, AnimFileFrameFlagLooping);
    } else {
        reader->seq.finished = true;
        reader->seq.flags = add(reader->seq.flags, AnimFileFrameFlagFinished);
    }
}

// Reads and decodes the requested frame record into the output; false leaves the sequence as
// it was (the output may hold part of the failed frame).
bool load_frame(AnimFileReader* reader) {
    const AnimFileHeader* header = &reader->header;
    AnimFileImg* img = &reader->img;
    const uint32_t offset = reader->seq.requested_file_frame;
    uint8_t raw_header[kAnimFileFrameHeaderSize];
    if (!reader->read_at(reader->source, offset, raw_header, sizeof raw_header)) return false;
    const AnimFileFrameHeader frame = anim_file_frame_header_decode(raw_header);
    // Every frame stays at least one display frame: 0 would hold the sequence without an end.
    if (frame.duration == 0) return false;
    const size_t packed_size = anim_file_packed_size(header);
    const bool gray = header->color_format == AnimFileColorFormatGray4;
    uint8_t* packed = gray ? img->packed_buffer : img->color_buffer;
    const uint32_t data_offset = offset + kAnimFileFrameHeaderSize;
    if (data_offset < offset) return false;
    if (frame.encoding == AnimFileFrameEncodingRle) {
        if (img->encoded_buffer == nullptr || frame.encoded_length > header->max_encoded_length) {
            return false;
        }
        if (!reader->read_at(reader->source, data_offset, img->encoded_buffer,
                             frame.encoded_length)) {
            return false;
        }
        const size_t block = gray ? 1 : 3;
        size_t decoded = 0;
        if (!rle_decompress(img->encoded_buffer, frame.encoded_length, packed, packed_size, block,
                            &decoded) ||
            decoded != packed_size) {
            return false;
        }
    } else if (frame.encoding == AnimFileFrameEncodingRaw) {
        // A raw frame is the packed image itself: a shorter one would leave old pixels behind.
        if (frame.encoded_length != packed_size) return false;
        if (!reader->read_at(reader->source, data_offset, packed, frame.encoded_length)) {
            return false;
        }
    } else {
        return false;
    }
    if (gray) {
        anim_file_gray4_expand(img->packed_buffer, size_t{header->width} * header->height,
                               img->color_buffer);
    }
    AnimFileSeq* seq = &reader->seq;
    seq->frame_hdr = frame;
    seq->loaded_file_frame = offset;
    seq->load_requested = false;
    if (seq->remaining_duration == 0) seq->remaining_duration = frame.duration;
    return true;
}

}  // namespace

void anim_file_reader_init(AnimFileReader* reader, const AnimFileHeader* header,
                           const uint8_t* sections, AnimFileReadAt read_at, void* source) {
    memset(reader, 0, sizeof *reader);
    reader->header = *header;
    reader->sections = sections;
    reader->read_at = read_at;
    reader->source = source;
    AnimFileSection section;
    // The sections chunk passed its check, which found "default" as its first record; a later
    // record of the same name wins, as for every request.
    if (anim_file_section_find(header, sections, kAnimFileDefaultSection, &section)) {
        const AnimFileRange range{section.start, section.end, section.frame_offs,
                                  section.duration_override, AnimFilePlayFlagNone};
        anim_file_reader_request(reader, &range);
    }
}

bool anim_file_reader_set_section(AnimFileReader* reader, AnimFilePlayFlag flags,
                                  const char* name) {
    AnimFileSection section;
    if (!anim_file_section_find(&reader->header, reader->sections, name, &section)) return false;
    const AnimFileRange range{section.start, section.end, section.frame_offs,
                              section.duration_override, flags};
    anim_file_reader_request(reader, &range);
    return true;
}

void anim_file_reader_request(AnimFileReader* reader, const AnimFileRange* range) {
    if ((range->flags & AnimFilePlayFlagFinishCurrent) &&
        reader->seq.disp_frame_idx != reader->start.active.end) {
        reader->start.pending = *range;
        reader->start.is_pending = true;
        return;
    }
    activate(reader, range, AnimFileFrameFlagSwitchToRequested);
}

AnimFileFrameInfo anim_file_reader_step(AnimFileReader* reader) {
    AnimFileSeq* seq = &reader->seq;
    const size_t index = seq->disp_frame_idx;
    if (!seq->load_requested && seq->loaded_file_frame == seq->requested_file_frame) {
        if (seq->finished) return report(seq, index, AnimFileFrameFlagNoChange);
        if (seq->disp_frame_idx == seq->last_disp_frame) {
            end_of_range(reader);
            if (seq->finished) return report(seq, index, AnimFileFrameFlagNoChange);
            // Restarted: the new range's first frame loads now, with its own count.
        } else {
            seq->disp_frame_idx += 1;
            if (seq->remaining_duration > 0) seq->remaining_duration -= 1;
            if (seq->remaining_duration != 0) return report(seq, index, AnimFileFrameFlagNoChange);
            seq->requested_file_frame +=
                kAnimFileFrameHeaderSize + uint32_t{seq->frame_hdr.encoded_length};
        }
    }
    if (!load_frame(reader)) return AnimFileFrameInfo{AnimFileFrameFlagError, index};
    if (seq->disp_frame_idx == seq->last_disp_frame) {
        // The range's last display frame is on screen: what its end brings is reported next.
        const AnimFileFrameInfo info = report(seq, index, AnimFileFrameFlagLast);
        end_of_range(reader);
        return info;
    }
    return report(seq, index, AnimFileFrameFlagNone);
}
