// The decoder is a small state machine over a bit reader: it stops wherever the input or the
// output runs out and goes on from there with the next sink or poll.
#include "heatshrink_decoder.h"

#include <stdlib.h>
#include <string.h>

namespace {

enum class DecoderState : uint8_t {
    Tag,           // next: the tag bit
    Literal,       // next: 8 bits of a literal
    Index,         // next: the back-reference distance
    Count,         // next: the back-reference count
    YieldLiteral,  // a literal waits for room in the output
    YieldBackref,  // back-reference bytes wait for room in the output
};

}  // namespace

struct heatshrink_decoder {
    uint16_t input_capacity;
    uint16_t input_size;   // bytes in the input buffer
    uint16_t input_index;  // next byte to take from it
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
    DecoderState state;
    uint8_t literal;
    uint32_t bits;  // bits taken from the input and not yet used, low `bit_count` bits
    uint8_t bit_count;
    uint16_t distance;     // of the current back-reference
    uint16_t remaining;    // bytes of the current back-reference still to produce
    uint16_t window_head;  // where the next output byte goes in the window
    uint8_t* input;        // input_capacity bytes
    uint8_t* window;       // 2^window_sz2 bytes
};

namespace {

uint16_t window_mask(const heatshrink_decoder* d) {
    return static_cast<uint16_t>((1u << d->window_sz2) - 1);
}

// The next `count` bits (1 to 15), or false when the buffered input does not hold them yet
// (the bits taken so far are kept).
bool take_bits(heatshrink_decoder* d, uint8_t count, uint16_t* value) {
    while (d->bit_count < count) {
        if (d->input_index == d->input_size) return false;
        d->bits = (d->bits << 8) | d->input[d->input_index++];
        d->bit_count = static_cast<uint8_t>(d->bit_count + 8);
    }
    d->bit_count = static_cast<uint8_t>(d->bit_count - count);
    *value = static_cast<uint16_t>((d->bits >> d->bit_count) & ((1u << count) - 1));
    d->bits &= (1u << d->bit_count) - 1;
    return true;
}

struct Output {
    uint8_t* buffer;
    size_t size;
    size_t produced;
};

// Writes one byte to the output and to the window; false when the output is full.
bool put_output(heatshrink_decoder* d, uint8_t byte, Output* out) {
    if (out->produced == out->size) return false;
    out->buffer[out->produced++] = byte;
    d->window[d->window_head] = byte;
    d->window_head = static_cast<uint16_t>((d->window_head + 1) & window_mask(d));
    return true;
}

enum class Step : uint8_t { Continue, InputUsedUp, OutputFull };

// One move of the state machine.
Step decode_step(heatshrink_decoder* d, Output* out) {
    uint16_t value = 0;
    switch (d->state) {
        case DecoderState::Tag:
            if (!take_bits(d, 1, &value)) return Step::InputUsedUp;
            d->state = value != 0 ? DecoderState::Literal : DecoderState::Index;
            return Step::Continue;
        case DecoderState::Literal:
            if (!take_bits(d, 8, &value)) return Step::InputUsedUp;
            d->literal = static_cast<uint8_t>(value);
            d->state = DecoderState::YieldLiteral;
            return Step::Continue;
        case DecoderState::YieldLiteral:
            if (!put_output(d, d->literal, out)) return Step::OutputFull;
            d->state = DecoderState::Tag;
            return Step::Continue;
        case DecoderState::Index:
            if (!take_bits(d, d->window_sz2, &value)) return Step::InputUsedUp;
            d->distance = static_cast<uint16_t>(value + 1);
            d->state = DecoderState::Count;
            return Step::Continue;
        case DecoderState::Count:
            if (!take_bits(d, d->lookahead_sz2, &value)) return Step::InputUsedUp;
            d->remaining = static_cast<uint16_t>(value + 1);
            d->state = DecoderState::YieldBackref;
            return Step::Continue;
        case DecoderState::YieldBackref:
            while (d->remaining > 0) {
                const uint16_t from = (d->window_head - d->distance) & window_mask(d);
                if (!put_output(d, d->window[from], out)) return Step::OutputFull;
                --d->remaining;
            }
            d->state = DecoderState::Tag;
            return Step::Continue;
    }
    return Step::InputUsedUp;
}

}  // namespace

heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2,
                                             uint8_t lookahead_sz2) {
    if (window_sz2 < HEATSHRINK_MIN_WINDOW_BITS || window_sz2 > HEATSHRINK_MAX_WINDOW_BITS ||
        lookahead_sz2 < HEATSHRINK_MIN_LOOKAHEAD_BITS || lookahead_sz2 >= window_sz2 ||
        input_buffer_size == 0) {
        return nullptr;
    }
    auto* d = static_cast<heatshrink_decoder*>(calloc(1, sizeof(heatshrink_decoder)));
    if (d == nullptr) return nullptr;
    d->input = static_cast<uint8_t*>(malloc(input_buffer_size));
    d->window = static_cast<uint8_t*>(malloc(size_t{1} << window_sz2));
    if (d->input == nullptr || d->window == nullptr) {
        heatshrink_decoder_free(d);
        return nullptr;
    }
    d->input_capacity = input_buffer_size;
    d->window_sz2 = window_sz2;
    d->lookahead_sz2 = lookahead_sz2;
    heatshrink_decoder_reset(d);
    return d;
}

void heatshrink_decoder_free(heatshrink_decoder* hsd) {
    if (hsd == nullptr) return;
    free(hsd->input);
    free(hsd->window);
    free(hsd);
}

void heatshrink_decoder_reset(heatshrink_decoder* hsd) {
    if (hsd == nullptr) return;
    hsd->input_size = 0;
    hsd->input_index = 0;
    hsd->state = DecoderState::Tag;
    hsd->literal = 0;
    hsd->bits = 0;
    hsd->bit_count = 0;
    hsd->distance = 0;
    hsd->remaining = 0;
    hsd->window_head = 0;
    memset(hsd->window, 0, size_t{1} << hsd->window_sz2);
}

HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in, size_t size,
                                     size_t* input_size) {
    if (hsd == nullptr || (in == nullptr && size > 0) || input_size == nullptr) {
        return HSDR_SINK_ERROR_NULL;
    }
    // Unused bytes move to the front, so the whole capacity is open again.
    if (hsd->input_index > 0) {
        const uint16_t left = static_cast<uint16_t>(hsd->input_size - hsd->input_index);
        memmove(hsd->input, hsd->input + hsd->input_index, left);
        hsd->input_size = left;
        hsd->input_index = 0;
    }
    const size_t room = hsd->input_capacity - hsd->input_size;
    if (room == 0) {
        *input_size = 0;
        return HSDR_SINK_FULL;
    }
    const size_t n = size < room ? size : room;
    if (n > 0) memcpy(hsd->input + hsd->input_size, in, n);
    hsd->input_size = static_cast<uint16_t>(hsd->input_size + n);
    *input_size = n;
    return HSDR_SINK_OK;
}

HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out, size_t out_size,
                                     size_t* output_size) {
    if (hsd == nullptr || (out == nullptr && out_size > 0) || output_size == nullptr) {
        return HSDR_POLL_ERROR_NULL;
    }
    Output output{out, out_size, 0};
    Step step;
    do {
        step = decode_step(hsd, &output);
    } while (step == Step::Continue);
    *output_size = output.produced;
    return step == Step::OutputFull ? HSDR_POLL_MORE : HSDR_POLL_EMPTY;
}

HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd) {
    if (hsd == nullptr) return HSDR_FINISH_ERROR_NULL;
    if (hsd->state == DecoderState::YieldLiteral || hsd->state == DecoderState::YieldBackref) {
        return HSDR_FINISH_MORE;
    }
    // Whole bytes not yet decoded may still hold tokens; bits short of a field are padding.
    return hsd->input_index < hsd->input_size ? HSDR_FINISH_MORE : HSDR_FINISH_DONE;
}
