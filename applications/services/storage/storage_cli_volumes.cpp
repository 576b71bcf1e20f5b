// The subcommands that wipe a volume or the whole card, each after a y/n question: format, and
// mkfs, which repartitions the card and reboots the device.
#include <stdio.h>

#include <vesk/core/kernel.h>
#include <vesk/core/record.h>
#include <vesk_hal_nvm.h>

#include "power.h"
#include "storage_cli_internal.h"

namespace {

constexpr uint32_t kRebootDelayMs = 100;

enum class Answer { Yes, No, PipeEnded };

// Reads keys until y, Y, n or N; other keys are ignored.
Answer read_answer() {
    for (;;) {
        const int key = getchar();
        if (key < 0) return Answer::PipeEnded;
        if (key == 'y' || key == 'Y') return Answer::Yes;
        if (key == 'n' || key == 'N') return Answer::No;
    }
}

}  // namespace

void storage_cli_format(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)args;
    printf("Formatting \"%s\", All data will be lost! Are you sure (y/n)?\r\n",
           vesk_string_get_cstr(path));
    const Answer answer = read_answer();
    if (answer == Answer::PipeEnded) return;
    if (answer == Answer::No) {
        puts("Cancelled.\r");
        return;
    }
    puts("Formatting, please wait...\r");
    StorageCliRecord storage;
    const FS_Error error = storage_sd_format(storage.get(), vesk_string_get_cstr(path));
    if (error != FSE_OK) {
        storage_cli_print_error(error);
    } else {
        puts("Patition was successfully formatted.\r");
    }
}

void storage_cli_mkfs(PipeSide* pipe, VeskString* path, VeskString* args) {
    (void)pipe;
    (void)args;
    printf(
        "Creating filesystem on \"%s\". All data will be lost and device will be rebooted! Are "
        "you sure (y/n)?\r\n",
        vesk_string_get_cstr(path));
    const Answer answer = read_answer();
    if (answer == Answer::PipeEnded) return;
    if (answer == Answer::No) {
        puts("Cancelled.\r");
        return;
    }
    puts("Creating filesystem, please wait...\r");
    FS_Error error;
    {
        StorageCliRecord storage;
        error = storage_sd_make_filesystem(storage.get(), vesk_string_get_cstr(path));
    }
    if (error != FSE_OK) {
        storage_cli_print_error(error);
        return;
    }
    puts("Filesystem was successfully created.\r");
    // The record kept across resets starts afresh with the new card.
    vesk_hal_nvm_reset();
    puts("Rebooting...\r");
    vesk_delay_ms(kRebootDelayMs);
    auto* power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal);
    vesk_record_close(RECORD_POWER);
}
