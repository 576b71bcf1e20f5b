// Fuzz target of the NTB16 reader: the input is a block as the host sent it, read from a buffer
// of exactly its size (so that the sanitizers see any read past it). Every datagram the reader
// lists must lie inside the block and its length, and a block it accepts must rebuild.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <class/net/ncm_ntb.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* block = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
    if (size != 0) memcpy(block, data, size);
    NcmNtbParsed parsed;
    ncm_ntb16_parse(block, size, 1514, &parsed);
    if (parsed.error != NcmNtbError::None && parsed.count != 0) abort();
    uint32_t sum = 0;
    for (size_t i = 0; i < parsed.count; ++i) {
        const NcmNtbDatagram d = parsed.datagrams[i];
        if (d.length == 0 || d.length > 1514 || size_t{d.offset} + d.length > size) abort();
        for (size_t j = 0; j < d.length; ++j) sum += block[d.offset + j];
    }
    // The first datagram again, alone in a block of the device's own making.
    if (parsed.count != 0) {
        static uint8_t rebuilt[kNcmNtbSingleDatagramOffset + 1514 + 1];
        const NcmNtbDatagram d = parsed.datagrams[0];
        memcpy(rebuilt + kNcmNtbSingleDatagramOffset, block + d.offset, d.length);
        const size_t n = ncm_ntb16_finish_single(rebuilt, sizeof rebuilt, 1, d.length, 512);
        NcmNtbParsed again;
        ncm_ntb16_parse(rebuilt, n, 1514, &again);
        if (n == 0 || again.error != NcmNtbError::None || again.count != 1 ||
            again.datagrams[0].length != d.length ||
            memcmp(rebuilt + again.datagrams[0].offset, block + d.offset, d.length) != 0) {
            abort();
        }
    }
    free(block);
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
