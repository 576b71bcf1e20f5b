// The simulator's card image seen from the host: its partitions as sfdisk reads the MBR, mtools'
// drive of one of them, and a file-system checker on one.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "host_test_support.h"
#include "sim_process.h"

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

// A new 512 MiB card image made by the image tool at `image`, with host files put on its /ext
// volume by mtools: each pair is a host file and its path there ("/apps_data/sntp/settings.json"),
// the folders on the way made first. "" when it worked, else what failed.
inline std::string make_card_with_files(
    const std::string& mkimage, const std::string& image,
    const std::vector<std::pair<std::string, std::string>>& files) {
    vesk_test::CommandResult r =
        vesk_test::run_command(mkimage + " --size 512M " + vesk_test::shell_quote(image));
    if (r.status != 0) return "the image tool: " + r.output;
    const std::vector<Partition> parts = partitions(image);
    if (parts.size() != 2) return "the card has no two partitions";
    const std::string ext = mtools_drive(image, parts[1]);
    for (const auto& [host, path] : files) {
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
            vesk_test::run_command("mmd " + ext + " " +
                                   vesk_test::shell_quote("::" + path.substr(0, at)) +
                                   " 2>/dev/null");
        r = vesk_test::run_command("mcopy " + ext + " " + vesk_test::shell_quote(host) + " " +
                                   vesk_test::shell_quote("::" + path));
        if (r.status != 0) return "mcopy " + path + ": " + r.output;
    }
    return "";
}

// The services' own writes at their start (their settings files, the focus timer's profile
// slots, the MQTT service's saved state) are over once the front display has started and the
// timer has found the MQTT service: the timer loads its slots before it looks, and the MQTT
// service publishes itself after its saves. A power removal before then may cut one short, as it
// would on the device: a file left open leaves its volume marked in use.
inline bool wait_for_start_up_writes(SimProcess& sim) {
    return sim.wait_for(info_line("FrontDisplaySrv", "Front Display Service started")) &&
           sim.wait_for(info_line("VornTimer", "MQTT client found: cloud sync on"));
}

}  // namespace sim_test
