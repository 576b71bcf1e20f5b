// The backup-SRAM record's state file as system tests write and read it: the record's magic and
// version and its flags (boot mode Normal).
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>

#include "sim_process.h"

namespace sim_test {

// A backup-SRAM image: the record's magic and version and its flags (boot mode Normal).
inline std::string bkpsram(uint32_t flags) {
    std::string b(2048, '\0');
    const uint32_t magic = 0xB00B0005u, version = 1;
    memcpy(&b[0], &magic, 4);
    memcpy(&b[4], &version, 4);
    memcpy(&b[8], &flags, 4);
    return b;
}

inline uint32_t bkpsram_flags(const StateDir& state) {
    const std::string b = read_file(state.file("bkpsram.bin"));
    uint32_t flags = 0xFFFFFFFFu;
    if (b.size() >= 12) memcpy(&flags, &b[8], 4);
    return flags;
}

}  // namespace sim_test
