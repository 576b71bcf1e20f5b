// The simulator's card image seen from the host: its partitions as sfdisk reads the MBR, mtools'
// drive of one of them, and a file-system checker on one.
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

// A checker (fsck.fat -n by default) on a copy of the partition at `copy`, removed afterwards.
inline vesk_test::CommandResult fsck(const std::string& image, const Partition& p,
                                     const std::string& copy,
                                     const std::string& checker = "fsck.fat") {
    using vesk_test::run_command;
    using vesk_test::shell_quote;
    const vesk_test::CommandResult r =
        run_command("dd if=" + shell_quote(image) + " of=" + shell_quote(copy) +
                    " bs=512 skip=" + std::to_string(p.start) + " count=" + std::to_string(p.size) +
                    " conv=sparse status=none");
    if (r.status != 0) return r;
    return run_command(checker + " -n " + shell_quote(copy) + "; s=$?; rm -f " + shell_quote(copy) +
                       "; exit $s");
}

}  // namespace sim_test
