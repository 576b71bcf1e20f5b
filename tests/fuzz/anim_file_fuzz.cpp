// Fuzz target of the frame-animation reader: the input is a whole .anim file. A file that passes
// the header and sections checks is played for a bounded number of steps, with section requests
// steered by its own bytes, into buffers of exactly the sizes the reader asks for, so that the
// sanitizers see any access past a buffer, the sections chunk or the file. Every read the
// sequencer makes must start inside the frames chunk.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <anim_file/anim_file_reader.h>

// The checks' crash routine: a fired check is a finding.
[[noreturn]] void __vesk_crash_implementation(const char*) {
    abort();
}

namespace {

struct Input {
    const uint8_t* bytes;
    size_t size;
    size_t frames_start;
};

bool read_input(void* context, uint32_t offset, void* data, size_t size) {
    const Input* input = static_cast<const Input*>(context);
    if (offset < input->frames_start) abort();  // a read outside the frame records
    if (offset > input->size || size > input->size - offset) return false;
    memcpy(data, input->bytes + offset, size);
    return true;
}

uint8_t* exact(size_t size) {
    return size == 0 ? nullptr : static_cast<uint8_t*>(malloc(size));
}

const char* const kNames[] = {"default", "item-0", "item-1", "transition-0-to-1", "held", "x"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kAnimFileHeaderSize) return 0;
    AnimFileHeader header;
    if (!anim_file_header_decode(data, size, &header)) return 0;
    // The chunk on the heap with its exact length, as the storage reader holds it.
    uint8_t* sections = exact(header.sections_chunk_length);
    memcpy(sections, data + kAnimFileHeaderSize, header.sections_chunk_length);
    if (anim_file_sections_check(&header, sections)) {
        const Input input{data, size, kAnimFileHeaderSize + header.sections_chunk_length};
        static AnimFileReader reader;
        anim_file_reader_init(&reader, &header, sections, read_input, const_cast<Input*>(&input));
        const AnimFileInfo info = anim_file_header_info(&header);
        reader.img.encoded_buffer = exact(header.max_encoded_length);
        reader.img.packed_buffer = header.color_format == AnimFileColorFormatGray4
                                       ? exact(anim_file_packed_size(&header))
                                       : nullptr;
        reader.img.color_buffer = exact(info.out_buffer_size);
        // The last bytes of the file steer requests: every eighth step may ask for a section.
        for (size_t step = 0; step < 96; ++step) {
            if (step % 8 == 7) {
                const uint8_t steer = data[size - 1 - (step / 8) % size];
                if (steer & 0x80) {
                    anim_file_reader_set_section(&reader, static_cast<AnimFilePlayFlag>(steer & 3),
                                                 kNames[(steer >> 2) % 6]);
                }
            }
            const AnimFileFrameInfo frame = anim_file_reader_step(&reader);
            if (frame.index >= header.display_frame_count) abort();  // outside every section
        }
        free(reader.img.encoded_buffer);
        free(reader.img.packed_buffer);
        free(reader.img.color_buffer);
    }
    free(sections);
    return 0;
}
