/*
 * Implements the "crypto_backup" command, which moves the co-processor's user-data area between
 * the co-processor and a file. Talking to the co-processor goes through a per-run client on an
 * intercom channel. Each request sends one event and waits up to kWaitMs for the receive callback
 * to store the answer and release a semaphore, and only an Ask answer counts as acknowledged. A
 * read sends NwpInit then Read and collects the pieces in a stream buffer; a write sends NwpInit,
 * UserDataWipe and then the area piece by piece. Both end with NwpDeinit. The file holds the area
 * plus its SHA-256 tag, sealed by device_seal, and reading also accepts a plain area-sized file.
 * Each subcommand ends by printing "RET: 0" or "RET: 1".
 */
#include "cli_crypto_backup_command.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include <cli/cli_args.h>
#include <device_seal.h>
#include <intercom.h>
#include <intercom_records/crypto_backup_records.h>
#include <storage.h>
#include <toolbox/hash.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/vesk_stream_buffer.h>

#include "cli_storage_record.h"

namespace {

constexpr const char kTag[] = "CryptoBackup";
constexpr const char kFile[] = "/bkp/crypto_backup.bin";
constexpr const char kSealPurpose[] = "crypto_backup";
constexpr size_t kAreaSize = kCryptoBackupUserDataSize;
// The size of a SHA-256 digest, which area_tag writes after the area.
constexpr size_t kTagSize = 32;
constexpr size_t kSealedSize = kAreaSize + kTagSize;
// "sealed:" and two hex digits a byte, with room to spare.
constexpr size_t kSealedFileMax = 2 * kSealedSize + 64;
// The wait for each request's answer, and also the total polling budget for a Read's data.
constexpr uint32_t kWaitMs = 15000;
constexpr uint32_t kPollMs = 100;
constexpr const char kRed[] = "\033[31m";
constexpr const char kGreen[] = "\033[32m";
constexpr const char kReset[] = "\033[0m";

// Shared between the intercom receive thread and the command thread. cmd and overflow are atomics,
// the semaphore signals each answer or Read piece, and rx_buffer holds exactly one area.
struct CryptoBackup {
    Intercom* intercom;
    IntercomChannel* intercom_ch;
    VeskStreamBuffer* rx_buffer;
    // The last non-Read answer seen. It starts as CryptoBackupCmdError, so nothing counts as Ask
    // until an answer arrives.
    std::atomic<uint32_t> cmd;
    std::atomic<bool> overflow;
    VeskSemaphore* access_semaphore;
};

// Printing with a null arg is harmless when the format has no conversion, since printf ignores
// extra arguments.
void red_line(const char* format, const char* arg = nullptr) {
    printf("%s", kRed);
    printf(format, arg);
    printf("\r\n%s", kReset);
}

void green_line(const char* format, const char* arg) {
    printf("%s", kGreen);
    printf(format, arg);
    printf("\r\n%s", kReset);
}

void print_result(bool success) {
    printf("RET: %d\r\n", success ? 0 : 1);
}

// Between runs, and after a run that timed out: an answer that comes late is only logged.
void crypto_backup_client_drop_late(const uint8_t* data, size_t size, void* context) {
    (void)data;
    (void)context;
    vesk_log_warn(kTag, "Dropped a late frame of %u bytes", static_cast<unsigned>(size));
}

// In the intercom's receive thread: never waits. A frame that is not an event, or a command the
// co-processor does not send, is dropped; Read bytes beyond the buffer fail the run.
void crypto_backup_client_rx_callback(const uint8_t* data, size_t size, void* context) {
    vesk_check(data && context);
    auto* client = static_cast<CryptoBackup*>(context);
    CryptoBackupEvent event;
    if (!crypto_backup_event_read({data, size}, &event)) {
        vesk_log_error(kTag, "Dropped a frame of %u bytes that is no event",
                       static_cast<unsigned>(size));
        return;
    }
    switch (event.cmd) {
        case CryptoBackupCmdRead:
            // A piece of the area: the answer to the Read request (its Ask) stays the one seen.
            if (vesk_stream_buffer_send(client->rx_buffer, event.data, event.data_size, 0) !=
                event.data_size) {
                client->overflow = true;
            }
            // Also signals the semaphore on every piece, which is why the read drains a signal
            // before it sends NwpDeinit.
            vesk_semaphore_release(client->access_semaphore);
            return;
        // These three commands are accepted as answers, and request treats all but Ask as a
        // refusal.
        case CryptoBackupCmdWrite:
        case CryptoBackupCmdAsk:
        case CryptoBackupCmdNack:
            break;
        default:
            vesk_log_error(kTag, "Dropped an event with command %u",
                           static_cast<unsigned>(event.cmd));
            return;
    }
    // cmd is stored before the release, so the command thread sees it once its acquire succeeds.
    client->cmd = event.cmd;
    vesk_semaphore_release(client->access_semaphore);
}

// The channel is opened last, so the callback can only run against a fully built client.
CryptoBackup* crypto_backup_client_init() {
    auto* client = new CryptoBackup{};
    client->cmd = CryptoBackupCmdError;
    client->overflow = false;
    client->access_semaphore = vesk_semaphore_alloc(1, 0);
    client->rx_buffer = vesk_stream_buffer_alloc(kAreaSize, 1);
    client->intercom = static_cast<Intercom*>(vesk_record_open(RECORD_INTERCOM));
    client->intercom_ch = intercom_channel_open(client->intercom, IntercomChannelIdCryptoBackup,
                                                crypto_backup_client_rx_callback, client);
    return client;
}

void crypto_backup_client_deinit(CryptoBackup* client) {
    vesk_check(client);
    // Before the client is freed, the callback is switched to one that ignores its context, so a
    // late frame never touches freed memory.
    intercom_channel_set_callback(client->intercom_ch, crypto_backup_client_drop_late, nullptr);
    vesk_record_close(RECORD_INTERCOM);
    vesk_semaphore_free(client->access_semaphore);
    vesk_stream_buffer_free(client->rx_buffer);
    delete client;
}

// Encodes the event into a fixed-size frame and waits as long as needed to send it. A short send
// crashes.
void crypto_backup_client_data_tx(CryptoBackup* client, const CryptoBackupEvent& event) {
    uint8_t wire[kCryptoBackupEventSize];
    crypto_backup_event_write(event, wire);
    const size_t sent = intercom_tx(client->intercom_ch, wire, sizeof wire, VeskWaitForever);
    if (sent != sizeof wire) vesk_crash("Failed to send data");
}

enum class Answer { Ask, Refused, Timeout };

// A timeout is reported separately so the callers can print different text for it.
Answer request(CryptoBackup* client, const CryptoBackupEvent& event) {
    crypto_backup_client_data_tx(client, event);
    if (vesk_semaphore_acquire(client->access_semaphore, kWaitMs) != VeskStatusOk) {
        return Answer::Timeout;
    }
    return client->cmd == CryptoBackupCmdAsk ? Answer::Ask : Answer::Refused;
}

// One step: true when acknowledged, else its red line.
bool step(CryptoBackup* client, CryptoBackupEvent* event, CryptoBackupCmd cmd,
          const char* timeout_text, const char* failed_text, bool new_line = false) {
    event->cmd = cmd;
    const Answer answer = request(client, *event);
    if (answer == Answer::Ask) return true;
    // Ends the progress line first, so the red error line starts on its own line.
    if (new_line) printf("\r\n");
    red_line(answer == Answer::Timeout ? timeout_text : failed_text);
    return false;
}

// Fails without reading if NwpInit or Read is not acknowledged. After that, NwpDeinit is always
// sent before the collected data is judged.
bool crypto_backup_client_read_917_user_data(uint8_t* buffer, size_t size) {
    vesk_check(buffer && size == kAreaSize);
    CryptoBackup* client = crypto_backup_client_init();
    CryptoBackupEvent event;
    memset(&event, 0, sizeof event);
    bool ok = step(client, &event, CryptoBackupCmdNwpInit, "Error: NWP initialization timeout",
                   "Error: NWP initialization failed") &&
              step(client, &event, CryptoBackupCmdRead, "Error: User data read timeout",
                   "Error: User data read failed");
    if (!ok) {
        crypto_backup_client_deinit(client);
        return false;
    }
    // kWaitMs is a multiple of kPollMs, so the budget falls to exactly 0 after 150 polls.
    int32_t budget = kWaitMs;
    while (vesk_stream_buffer_bytes_available(client->rx_buffer) < kAreaSize && budget > 0 &&
           !client->overflow) {
        vesk_delay_ms(kPollMs);
        // Prints the share of the area received so far, so a quarter of the area shows 25%.
        printf("\rProgress: %d%%, timeout: %ld s ",
               static_cast<int>(vesk_stream_buffer_bytes_available(client->rx_buffer) * 100 /
                                kAreaSize),
               static_cast<long>(budget / 1000));
        fflush(stdout);
        budget -= kPollMs;
    }
    // Consumes the signal that the Read pieces left, so the NwpDeinit request waits for its own
    // answer. If no signal is pending, this waits up to kWaitMs.
    vesk_semaphore_acquire(client->access_semaphore, kWaitMs);
    if (!step(client, &event, CryptoBackupCmdNwpDeinit, "Error: NWP deinitialization timeout",
              "Error: NWP deinitialization failed", true)) {
        crypto_backup_client_deinit(client);
        return false;
    }
    const size_t waiting = vesk_stream_buffer_bytes_available(client->rx_buffer);
    size_t taken = 0;
    // Data is taken only when exactly one full area arrived with no overflow. Otherwise the error
    // reports how many bytes were waiting.
    if (waiting == kAreaSize && !client->overflow) {
        printf("\rProgress: 100%% ");
        fflush(stdout);
        printf("\r\r\n");
        taken = vesk_stream_buffer_receive(client->rx_buffer, buffer, kAreaSize, 0);
    }
    ok = taken == kAreaSize;
    if (!ok) {
        printf("%sError: Failed to receive all data, received only %d bytes\r\n%s", kRed,
               static_cast<int>(waiting), kReset);
    }
    crypto_backup_client_deinit(client);
    return ok;
}

// Writing starts with UserDataWipe, so after an acknowledged wipe a failed write leaves the area
// incomplete. The function returns true only when every piece and NwpDeinit were acknowledged.
bool crypto_backup_client_write_917_user_data(const uint8_t* buffer, size_t size) {
    vesk_check(buffer && size == kAreaSize);
    CryptoBackup* client = crypto_backup_client_init();
    CryptoBackupEvent event;
    memset(&event, 0, sizeof event);
    if (!step(client, &event, CryptoBackupCmdNwpInit, "Error: NWP initialization timeout",
              "Error: NWP initialization failed") ||
        !step(client, &event, CryptoBackupCmdUserDataWipe, "Error: User data wipe timeout",
              "Error: User data wipe failed")) {
        crypto_backup_client_deinit(client);
        return false;
    }
    size_t acknowledged = 0;
    event.cmd = CryptoBackupCmdWrite;
    event.data_size = kCryptoBackupDataMax;
    for (size_t offset = 0; offset < kAreaSize; offset += kCryptoBackupDataMax) {
        // Full pieces of kCryptoBackupDataMax bytes, with the last piece shortened to what
        // remains. If 300 bytes remain and that is below the maximum, the piece is 300 bytes.
        const size_t piece =
            kAreaSize - offset < kCryptoBackupDataMax ? kAreaSize - offset : kCryptoBackupDataMax;
        // Each piece carries its byte offset within the area as its address.
        event.address = static_cast<uint32_t>(offset);
        memcpy(event.data, buffer + offset, piece);
        const Answer answer = request(client, event);
        // The loop stops at the first unacknowledged piece, but NwpDeinit is still sent below.
        if (answer != Answer::Ask) {
            red_line(answer == Answer::Timeout ? "Error: User data write timeout"
                                               : "Error: User data write failed");
            break;
        }
        acknowledged += piece;
        printf("\rProgress: %d%%, write: %u bytes ",
               static_cast<int>(acknowledged * 100 / kAreaSize),
               static_cast<unsigned>(acknowledged));
        fflush(stdout);
    }
    const bool all = acknowledged == kAreaSize;
    if (all) printf("\rProgress: 100%%, write: %u bytes\r\n", static_cast<unsigned>(kAreaSize));
    // Cleared so the NwpDeinit event carries no area bytes.
    memset(&event, 0, sizeof event);
    if (!step(client, &event, CryptoBackupCmdNwpDeinit, "Error: NWP deinitialization timeout",
              "Error: NWP deinitialization failed", true)) {
        crypto_backup_client_deinit(client);
        return false;
    }
    crypto_backup_client_deinit(client);
    return all;
}

// Hashes exactly kAreaSize bytes into a 32-byte tag.
void area_tag(const uint8_t* area, uint8_t tag[kTagSize]) {
    HashContext hash;
    hash_init(&hash, HashTypeSha256);
    hash_update(&hash, area, kAreaSize);
    hash_finish(&hash, tag);
}

bool crypto_backup_file_exists() {
    CliStorageRecord storage;
    return storage_file_exists(storage.get(), kFile);
}

// The area sealed with its tag, into a new file: an existing one is never replaced.
bool crypto_backup_client_file_write(const uint8_t* buffer, size_t size) {
    vesk_check(buffer && size == kAreaSize);
    auto* sealed_bytes = static_cast<uint8_t*>(malloc(kSealedSize));
    memcpy(sealed_bytes, buffer, kAreaSize);
    area_tag(buffer, sealed_bytes + kAreaSize);
    VeskString* sealed = vesk_string_alloc();
    device_seal(kSealPurpose, sealed_bytes, kSealedSize, sealed);
    memset(sealed_bytes, 0, kSealedSize);
    free(sealed_bytes);
    CliStorageRecord storage;
    File* file = storage_file_alloc(storage.get());
    bool ok = false;
    if (!storage_file_open(file, kFile, FSAM_WRITE, FSOM_CREATE_NEW)) {
        vesk_log_error(kTag, "File already exists");
    } else {
        ok = storage_file_write(file, vesk_string_get_cstr(sealed), vesk_string_size(sealed)) ==
             vesk_string_size(sealed);
        if (!ok) vesk_log_error(kTag, "Failed to write data to file");
    }
    storage_file_free(file);
    vesk_string_free(sealed);
    return ok;
}

// The area from the file: sealed with a matching tag, or plain 20480 bytes (older firmware).
bool crypto_backup_client_file_read(uint8_t* buffer, size_t size) {
    vesk_check(buffer && size == kAreaSize);
    CliStorageRecord storage;
    File* file = storage_file_alloc(storage.get());
    if (!storage_file_open(file, kFile, FSAM_READ, FSOM_OPEN_EXISTING)) {
        vesk_log_error(kTag, "Failed to open file");
        storage_file_free(file);
        return false;
    }
    const uint64_t file_size = storage_file_size(file);
    bool ok = false;
    if (file_size == kAreaSize) {
        ok = storage_file_read(file, buffer, kAreaSize) == kAreaSize;
        if (!ok) vesk_log_error(kTag, "Failed to read data from file");
    } else if (file_size <= kSealedFileMax) {
        auto* text = static_cast<char*>(malloc(kSealedFileMax));
        auto* sealed = static_cast<uint8_t*>(malloc(kSealedSize));
        const size_t got = storage_file_read(file, text, static_cast<size_t>(file_size));
        size_t length = 0;
        uint8_t tag[kTagSize];
        if (got != file_size) {
            vesk_log_error(kTag, "Failed to read data from file");
        } else if (!device_unseal(kSealPurpose, text, got, sealed, kSealedSize, &length) ||
                   length != kSealedSize) {
            vesk_log_error(kTag, "The file is not a backup of this device");
        } else {
            area_tag(sealed, tag);
            ok = memcmp(tag, sealed + kAreaSize, kTagSize) == 0;
            if (ok) {
                memcpy(buffer, sealed, kAreaSize);
            } else {
                vesk_log_error(kTag, "The file's integrity check failed");
            }
        }
        // The unsealed copy is wiped before it is freed, whatever the outcome.
        memset(sealed, 0, kSealedSize);
        free(sealed);
        free(text);
    } else {
        vesk_log_error(kTag, "The file is not a backup of this device");
    }
    storage_file_free(file);
    return ok;
}

bool crypto_backup_client_file_delete() {
    CliStorageRecord storage;
    const bool ok = storage_simply_remove(storage.get(), kFile);
    if (!ok) vesk_log_error(kTag, "Failed to delete file");
    return ok;
}

// A y or n from the session; anything else is waited past, a broken pipe is no.
bool confirm(PipeSide* pipe) {
    for (;;) {
        char c = 0;
        if (pipe_receive(pipe, &c, 1) != 1) return false;
        if (c == 'y' || c == 'Y') return true;
        if (c == 'n' || c == 'N') return false;
    }
}

// Holds one area on the heap and zeroes it before freeing. Copying is deleted, so each buffer is
// freed exactly once.
class AreaBuffer {
  public:
    AreaBuffer() : bytes_(static_cast<uint8_t*>(malloc(kAreaSize))) {}
    ~AreaBuffer() {
        memset(bytes_, 0, kAreaSize);
        free(bytes_);
    }
    AreaBuffer(const AreaBuffer&) = delete;
    AreaBuffer& operator=(const AreaBuffer&) = delete;
    uint8_t* get() const { return bytes_; }

  private:
    uint8_t* bytes_;
};

void crypto_backup_client_create(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    // An existing file is never replaced: found before the area is read.
    if (crypto_backup_file_exists()) {
        vesk_log_error(kTag, "File already exists");
        red_line("Error: Failed to create to %s", kFile);
        print_result(false);
        return;
    }
    AreaBuffer area;
    if (!crypto_backup_client_read_917_user_data(area.get(), kAreaSize)) {
        print_result(false);
        return;
    }
    const bool ok = crypto_backup_client_file_write(area.get(), kAreaSize);
    if (ok) {
        green_line("Data successfully created to %s", kFile);
    } else {
        red_line("Error: Failed to create to %s", kFile);
    }
    print_result(ok);
}

// Deletes only when the argument is exactly "Yes". Any other argument prints the warning and
// reports failure.
void crypto_backup_client_remove(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)context;
    if (!vesk_string_equal_str(args, "Yes")) {
        red_line(
            "Deleting this file in the future may result in the device not functioning "
            "properly.");
        print_result(false);
        return;
    }
    const bool ok = crypto_backup_client_file_delete();
    if (ok) {
        green_line("File %s removed successfully", kFile);
    } else {
        red_line("Error: Failed to remove file %s", kFile);
    }
    print_result(ok);
}

void crypto_backup_client_restore(PipeSide* pipe, VeskString* args, void* context) {
    (void)args;
    (void)context;
    // The file is read and checked before anything is sent, so a bad file never leads to a wipe on
    // the co-processor.
    AreaBuffer area;
    if (!crypto_backup_client_file_read(area.get(), kAreaSize)) {
        red_line("Error: Failed to read data from %s", kFile);
        print_result(false);
        return;
    }
    printf("The co-processor's user data will be erased and replaced. Are you sure? y/n\r\n");
    fflush(stdout);
    // Confirmation comes before the write because the write begins by wiping the co-processor's
    // area.
    if (!confirm(pipe)) {
        red_line("Cancelled.");
        print_result(false);
        return;
    }
    const bool ok = crypto_backup_client_write_917_user_data(area.get(), kAreaSize);
    if (ok) {
        green_line("Data successfully restored to %s", kFile);
    } else {
        red_line("Error: Failed to restore data to %s", kFile);
    }
    print_result(ok);
}

// Succeeds only when both reads succeed and the two areas match byte for byte.
void crypto_backup_client_verify(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    AreaBuffer area;
    AreaBuffer file;
    bool ok = crypto_backup_client_read_917_user_data(area.get(), kAreaSize);
    if (!ok) {
        red_line("Error: Failed to read user data");
    } else if (!(ok = crypto_backup_client_file_read(file.get(), kAreaSize))) {
        red_line("Error: Failed to read data from file");
    } else {
        ok = memcmp(area.get(), file.get(), kAreaSize) == 0;
    }
    if (ok) {
        green_line("Data verification successful to %s", kFile);
    } else {
        red_line("Error: Data verification failed to %s", kFile);
    }
    print_result(ok);
}

// One subcommand: its name, its help text for the usage list, and the handler it runs.
struct CryptoBackupClient {
    const char* command;
    const char* help;
    void (*impl)(PipeSide* pipe, VeskString* args, void* context);
};

const CryptoBackupClient crypto_backup_client_cli_commands[] = {
    {"create", "create user_data NWP", crypto_backup_client_create},
    {"remove", "remove user_data NWP", crypto_backup_client_remove},
    {"restore", "restore user_data NWP", crypto_backup_client_restore},
    {"verify", "verify user_data NWP", crypto_backup_client_verify},
};

void crypto_backup_client_command_print_usage() {
    printf("Usage:\r\n");
    printf("crypto_backup <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    for (const CryptoBackupClient& row : crypto_backup_client_cli_commands) {
        // Names of at most 8 characters get two tabs, so the help column lines up. Each name in
        // this table qualifies.
        printf("\t%s%s - %s\r\n", row.command, strlen(row.command) <= 8 ? "\t\t" : "\t", row.help);
    }
}

}  // namespace

// The first word picks the subcommand, and the remaining arguments go to its handler. A missing or
// unknown word prints the usage and no RET line.
void crypto_backup_client_command(PipeSide* pipe, VeskString* args, void* context) {
    VeskString* command = vesk_string_alloc();
    const CryptoBackupClient* found = nullptr;
    if (args_read_string_and_trim(args, command)) {
        for (const CryptoBackupClient& row : crypto_backup_client_cli_commands) {
            if (vesk_string_equal_str(command, row.command)) {
                found = &row;
                break;
            }
        }
    }
    vesk_string_free(command);
    if (found == nullptr) {
        crypto_backup_client_command_print_usage();
        return;
    }
    found->impl(pipe, args, context);
}
