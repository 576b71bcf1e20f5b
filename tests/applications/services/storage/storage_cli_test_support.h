// Runs the "storage" command on the RAM card through a pipe, as a shell would: the service is
// started, the card prepared, the command started in its own thread, the host's side played by
// the test, and the card inspected before the run ends.
#pragma once

#include <stdint.h>

#include <string>

#include <storage_cli.h>

#include "cli_session_support.h"
#include "storage_test_support.h"

namespace storage_test {

// Everything the command printed in the last run.
inline vesk_test::CliTranscript g_cli_output;

// Bytes a run found (the content of a file), kept outside the system heap so that the test can
// read them after the run.
template <size_t N>
struct KeptBytes {
    char bytes[N];
    size_t size = 0;
    bool exists = false;

    void keep(const RamVolume& volume, const char* path) {
        exists = volume.exists(path);
        const std::string content = volume.content(path);
        size = content.size() < N ? content.size() : N;
        memcpy(bytes, content.data(), size);
    }
    std::string str() const { return std::string(bytes, size); }
};

// The back-end calls both volumes have had.
inline uint32_t calls_on_card(const Card& card) {
    uint32_t sum = 0;
    for (const RamVolume* volume : {&card.bkp, &card.ext}) {
        for (uint32_t count : volume->calls) sum += count;
    }
    return sum;
}

struct NoHost {
    void operator()(vesk_test::CliSession&, Card&) const {}
};

// "storage <args>" on a fresh card: `prepare(card, storage)` first, then the command runs with
// `host(session, card)` on the other side of its pipe until it ends, then `inspect(card)`.
template <typename Prepare, typename Host, typename Inspect>
void run_storage_command(const char* args, Prepare prepare, Host host, Inspect inspect,
                         vesk_test::FirmwareConfig config = vesk_test::virtual_time(),
                         vesk_test::CliSession::Options options = {}) {
    vesk_test::run_firmware(
        [&] {
            Card card;
            Storage* storage = start_storage(&card);
            prepare(card, storage);
            {
                options.thread_name = "storage";
                vesk_test::CliSession session(&g_cli_output, storage_command, args, options);
                host(session, card);
                session.finish();
            }
            inspect(card);
            vesk_record_close(RECORD_STORAGE);
        },
        config);
}

// The same with nothing to prepare, no host input and nothing to inspect: what it printed.
inline std::string storage_output(const char* args) {
    run_storage_command(
        args, [](Card&, Storage*) {}, NoHost{}, [](Card&) {});
    return g_cli_output.text();
}

}  // namespace storage_test
