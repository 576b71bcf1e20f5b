// The simulator's card image seen from the host: its partitions as sfdisk reads the MBR, and
// mtools' drive of one of them.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "host_test_support.h"

namespace sim_test {

struct Partition {
    uint64_t start;  // sectors
    uint64_t size;
};

inline std::vector<Partition> partitions(const std::string& image) {
    const vesk_test::CommandResult r = vesk_test::run_command(
        "sfdisk -d " + vesk_test::shell_quote(image) +
        " | sed -n 's/.*start= *\\([0-9]*\\), size= *\\([0-9]*\\).*/\\1 \\2/p'");
    std::vector<Partition> out;
    unsigned long long start = 0, size = 0;
    for (const char* at = r.output.c_str(); sscanf(at, "%llu %llu", &start, &size) == 2;) {
        out.push_back({start, size});
        at = strchr(at, '\n');
        if (at == nullptr) break;
        ++at;
    }
    return out;
}

inline std::string mtools_drive(const std::string& image, const Partition& p) {
    return "-i " + vesk_test::shell_quote(image + "@@" + std::to_string(p.start * 512));
}

}  // namespace sim_test
