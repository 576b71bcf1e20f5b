#include "cli_socket_access.h"

#include <stdio.h>
#include <string.h>

#include <http_api_access.h>
#include <toolbox/storage/json_config.h>
#include <vesk/core/kernel.h>
#include <vesk/core/vesk_string.h>

namespace {

// The web server's settings file, named by its full path: "/data" would be the calling thread's
// own data folder.
constexpr const char* kAccessFile = "/ext/apps_data/web_server/access.json";
// The longest line read at the key prompt; a longer one is no key.
constexpr size_t kMaxKeyLine = 64;

// The mode and the key (unsealed) as the web server keeps them; the mode "key" without a valid
// key reads as "disabled".
CliAccessMode read_access(VeskString* key) {
    CliAccessMode mode = CliAccessModeDisabled;
    vesk_string_reset(key);
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, kAccessFile) == JsonConfigStatusOk) {
        int stored = CliAccessModeDisabled;
        if (json_config_read_int(config, "access_mode", &stored, nullptr) == JsonConfigStatusOk &&
            stored >= CliAccessModeDisabled && stored <= CliAccessModeKey) {
            mode = static_cast<CliAccessMode>(stored);
        }
        VeskString* sealed = vesk_string_alloc();
        if (json_config_read_str(config, "access_key", sealed, nullptr) != JsonConfigStatusOk ||
            !http_api_access_unseal(vesk_string_get_cstr(sealed), key) ||
            !http_api_access_key_is_valid(vesk_string_get_cstr(key))) {
            vesk_string_reset(key);
        }
        vesk_string_free(sealed);
    }
    json_config_free(config);
    if (mode == CliAccessModeKey && vesk_string_size(key) == 0) mode = CliAccessModeDisabled;
    return mode;
}

}  // namespace

CliSocketAdmission cli_socket_admission(CliSocketLink link, CliAccessMode mode) {
    if (link == CliSocketLinkLocal || link == CliSocketLinkUsbNetwork) {
        return CliSocketAdmissionAdmit;
    }
    switch (mode) {
        case CliAccessModeEnabled:
            return CliSocketAdmissionAdmit;
        case CliAccessModeKey:
            return CliSocketAdmissionAskKey;
        default:
            return CliSocketAdmissionRefuse;
    }
}

CliAccessMode cli_access_get_mode(void) {
    VeskString* key = vesk_string_alloc();
    const CliAccessMode mode = read_access(key);
    vesk_string_free(key);
    return mode;
}

bool cli_access_key_matches(const char* key) {
    VeskString* stored = vesk_string_alloc();
    const bool matches = read_access(stored) == CliAccessModeKey &&
                         http_api_access_key_equals(vesk_string_get_cstr(stored), key, strlen(key));
    vesk_string_free(stored);
    return matches;
}

namespace {

// Reads a line without echoing it; false when the pipe broke first. A line longer than the buffer
// reads as empty.
bool read_hidden_line(PipeSide* pipe, char* line, size_t size) {
    size_t length = 0;
    for (;;) {
        char c;
        if (pipe_receive(pipe, &c, 1) != 1) return false;
        if (c == '\r' || c == '\n') break;
        if (length + 1 < size) line[length] = c;
        ++length;
    }
    line[length < size ? length : 0] = '\0';
    return true;
}

}  // namespace

namespace {

// "Access denied", the pipe closed and what the peer sent thrown away unread.
void deny(PipeSide* pipe) {
    printf("Access denied\r\n");
    fflush(stdout);
    pipe_close(pipe);
    uint8_t discard[64];
    while (pipe_bytes_available(pipe) > 0) pipe_receive(pipe, discard, sizeof discard);
}

}  // namespace

bool cli_socket_ask_key(PipeSide* pipe, bool (*matches)(const char* key)) {
    printf("Access key: ");
    fflush(stdout);
    char key[kMaxKeyLine];
    const bool read = read_hidden_line(pipe, key, sizeof key);
    printf("\r\n");
    const bool admitted = read && matches(key);
    memset(key, 0, sizeof key);
    if (admitted) return true;
    deny(pipe);
    return false;
}

CliKeyOutcome cli_socket_ask_key_with_backoff(PipeSide* pipe, uint32_t peer,
                                              bool (*matches)(const char* key)) {
    if (http_api_access_is_backed_off(peer, vesk_get_tick())) {
        deny(pipe);
        return CliKeyBackedOff;
    }
    if (cli_socket_ask_key(pipe, matches)) {
        http_api_access_note_success(peer);
        return CliKeyAdmitted;
    }
    // The time the key was refused: the back-off runs from the wrong answer, not the prompt.
    http_api_access_note_failure(peer, vesk_get_tick());
    return CliKeyWrong;
}
