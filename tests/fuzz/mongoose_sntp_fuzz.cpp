// Fuzz target of the network layer's SNTP answer checks: the input's first 8 bytes are the
// request's transmit timestamp, the rest the answer. A good answer must have echoed it, and its
// times must convert back to the same NTP seconds.
#include <mongoose.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    uint64_t transmit = 0;
    for (int i = 0; i < 8; ++i) transmit = (transmit << 8) | data[i];
    struct mg_sntp_answer answer;
    char reason[48];
    const char* error = mg_sntp_parse(data + 8, size - 8, transmit, &answer, reason, sizeof reason);
    if (error == nullptr) {
        if (size - 8 < MG_SNTP_PACKET_SIZE || memcmp(data, data + 8 + 24, 8) != 0) abort();
        const uint64_t back = mg_sntp_from_unix_ms(answer.transmit_ms);
        uint64_t sent = 0;
        for (int i = 0; i < 8; ++i) sent = (sent << 8) | data[8 + 40 + i];
        if ((back >> 32) != (sent >> 32)) abort();
    } else if (strlen(error) == 0) {
        abort();
    }
    return 0;
}
