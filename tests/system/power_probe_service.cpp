// A module of its own for a test build of the simulator: the updater's entry runs, once, the
// power request a test put on the card before the start, so that the simulator's endings can be
// checked from outside. The request is the text of /ext/power_probe.txt ("off", "reboot sw|hw|u5|
// 917", "boot u5|917"); the file is removed first, so the run after a re-execution finds none.
// Before the request it writes /ext/written.txt, which must be on the card after the ending.
// Then it logs what came back and waits as a service does.
#include <stdint.h>
#include <string.h>

#include <power.h>
#include <storage.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

namespace {

constexpr char kTag[] = "PowerProbe";
constexpr char kRequestPath[] = "/ext/power_probe.txt";
constexpr char kWrittenText[] = "written before the power went\n";

struct Request {
    const char* text;
    bool off;
    PowerRebootMode mode;
};
constexpr Request kRequests[] = {
    {"off", true, PowerRebootHardware},          {"reboot sw", false, PowerRebootNormal},
    {"reboot hw", false, PowerRebootHardware},   {"reboot u5", false, PowerRebootNormalU5},
    {"reboot 917", false, PowerRebootNormal917}, {"boot u5", false, PowerRebootDfuU5},
    {"boot 917", false, PowerRebootDfu917},
};

[[noreturn]] void idle() {
    for (;;) (void)vesk_thread_flags_wait(1, VeskFlagWaitAny, VeskWaitForever);
}

}  // namespace

int32_t updater_srv(void* context) {
    (void)context;
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    auto* power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
    char text[32] = {};
    const size_t n = storage_simply_read_entire_file(storage, kRequestPath, text, sizeof text - 1);
    text[strcspn(text, "\r\n")] = '\0';
    const Request* request = nullptr;
    for (const Request& r : kRequests) {
        if (n > 0 && strcmp(text, r.text) == 0) request = &r;
    }
    if (request == nullptr) {
        vesk_log_info(kTag, "nothing to do");
        idle();
    }
    storage_simply_remove(storage, kRequestPath);
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, "/ext/written.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS) ||
        storage_file_write(file, kWrittenText, sizeof kWrittenText - 1) !=
            sizeof kWrittenText - 1) {
        vesk_log_info(kTag, "writing /ext/written.txt: %s", storage_file_get_error_desc(file));
    }
    storage_file_close(file);
    storage_file_free(file);
    vesk_log_info(kTag, "power %s", request->text);
    if (request->off) {
        vesk_log_info(kTag, "power_off: %s", power_off(power) ? "true" : "false");
    } else {
        power_reboot(power, request->mode);
        vesk_log_info(kTag, "power_reboot returned");
    }
    idle();
}
