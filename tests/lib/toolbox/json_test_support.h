// Helpers for the suites of the JSON files on storage: file contents kept beyond a firmware run,
// and Python's json module as the independent reader of what the firmware wrote.
#pragma once

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "host_test_support.h"
#include "ram_fs_api.h"

namespace json_test {

// A file of the RAM card as it was at the end of a run (fixed storage, outside the system heap).
struct KeptFile {
    static constexpr size_t kMax = 96 * 1024;
    bool exists = false;
    size_t size = 0;
    char data[kMax];

    void keep(const storage_test::RamVolume& volume, const char* path) {
        exists = volume.exists(path) && !volume.is_dir(path);
        const std::string content = exists ? volume.content(path) : std::string();
        size = content.size() < kMax ? content.size() : kMax;
        memcpy(data, content.data(), size);
    }
    std::string text() const { return std::string(data, size); }
};

// Each text as Python's json module reads it, printed back compact with its member order
// ({"a":1,"b":[true]}); "not JSON" for a text it refuses. One Python run for all.
inline std::vector<std::string> python_json_compact(const std::vector<std::string>& texts) {
    vesk_test::HostTempDir dir("jsoncheck");
    for (size_t i = 0; i < texts.size(); ++i) {
        vesk_test::write_whole_file(dir.file(std::to_string(i)),
                                    std::vector<uint8_t>(texts[i].begin(), texts[i].end()));
    }
    const std::string script =
        "import json, sys\n"
        "for i in range(int(sys.argv[2])):\n"
        "    try:\n"
        "        with open(sys.argv[1] + '/' + str(i)) as f:\n"
        "            print(json.dumps(json.load(f), separators=(',', ':')))\n"
        "    except ValueError:\n"
        "        print('not JSON')\n";
    const vesk_test::CommandResult result = vesk_test::run_command(
        "python3 -c " + vesk_test::shell_quote(script) + " " + vesk_test::shell_quote(dir.path()) +
        " " + std::to_string(texts.size()));
    std::vector<std::string> out;
    size_t start = 0;
    while (start < result.output.size()) {
        size_t end = result.output.find('\n', start);
        if (end == std::string::npos) end = result.output.size();
        out.push_back(result.output.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The texts that `python3 -m json.tool` refuses, by index; empty when it accepts all of them.
inline std::string json_tool_refusals(const std::vector<std::string>& texts) {
    if (texts.empty()) return {};
    vesk_test::HostTempDir dir("jsontool");
    for (size_t i = 0; i < texts.size(); ++i) {
        vesk_test::write_whole_file(dir.file(std::to_string(i) + ".json"),
                                    std::vector<uint8_t>(texts[i].begin(), texts[i].end()));
    }
    const vesk_test::CommandResult result = vesk_test::run_command(
        "cd " + vesk_test::shell_quote(dir.path()) +
        " && for f in *.json; do python3 -m json.tool \"$f\" >/dev/null 2>&1 || echo \"$f\"; done");
    return result.output;
}

}  // namespace json_test
